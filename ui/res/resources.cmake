# The program's resources: lunabell.rc compiled by llvm-rc into a .res image, which
# is embedded as a byte array in the object library lunabell_res. Its static
# initializer hands the image to the platform's resource family.
find_program(LB_LLVM_RC NAMES llvm-rc llvm-rc-14 llvm-rc-15 llvm-rc-16 REQUIRED)

set(LB_RES_DIR ${CMAKE_CURRENT_LIST_DIR})
set(LB_RES_IMAGE ${CMAKE_BINARY_DIR}/ui/res/lunabell.res)
set(LB_RES_SOURCE ${CMAKE_BINARY_DIR}/ui/res/lunabell_res.cpp)
file(GLOB LB_RES_INPUTS CONFIGURE_DEPENDS
  ${LB_RES_DIR}/*.rc ${LB_RES_DIR}/*.h ${LB_RES_DIR}/*.wav ${LB_RES_DIR}/*.ico)

# The script is UTF-8 (code page 65001). It is preprocessed with the project's own C
# compiler, so that llvm-rc needs no clang of its own; -undef keeps the compiler's
# predefined macros (such as "unix") out of the script. llvm-rc reads any argument
# that starts with "/" as an option, so a tree under /c..., /i... or /f... would lose
# its input file: "--" ends the options before it.
set(LB_RES_PREPROCESSED ${CMAKE_BINARY_DIR}/ui/res/lunabell.rc.i)
add_custom_command(
  OUTPUT ${LB_RES_IMAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/ui/res
  COMMAND ${CMAKE_C_COMPILER} -E -P -undef -x c -DRC_INVOKED -I ${LB_RES_DIR}
          ${LB_RES_DIR}/lunabell.rc -o ${LB_RES_PREPROCESSED}
  COMMAND ${LB_LLVM_RC} /no-preprocess /C 65001 /I ${LB_RES_DIR} /FO ${LB_RES_IMAGE}
          -- ${LB_RES_PREPROCESSED}
  DEPENDS ${LB_RES_INPUTS}
  WORKING_DIRECTORY ${LB_RES_DIR}
  COMMENT "Compiling lunabell.rc"
  VERBATIM)

add_custom_command(
  OUTPUT ${LB_RES_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DIN=${LB_RES_IMAGE} -DOUT=${LB_RES_SOURCE}
          -P ${LB_RES_DIR}/embed_res.cmake
  DEPENDS ${LB_RES_IMAGE} ${LB_RES_DIR}/embed_res.cmake
  COMMENT "Embedding lunabell.res"
  VERBATIM)

add_library(lunabell_res OBJECT ${LB_RES_SOURCE})
target_include_directories(lunabell_res PRIVATE ${CMAKE_SOURCE_DIR})
# The object holds nothing that anyone refers to, so it must reach every executable
# as an object file: from an archive the linker would leave it out.
target_link_libraries(lunabell_res INTERFACE $<TARGET_OBJECTS:lunabell_res>)
