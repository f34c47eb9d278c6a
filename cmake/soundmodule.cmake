# The sound stack (PulseAudio, ALSA, libsndfile and its codecs) is a module of its own,
# lunabell-sound.so, which the program opens on the first call that needs it
# (platform/src/sound/sound_load.cpp), so that a start that plays nothing never maps it.
# Included before the platform library is made: takes the module's sources out of
# LB_PLATFORM_SOURCES and sets LB_SOUND_MODULE_DEFINITIONS for the platform.
include(GNUInstallDirs)

set(LB_SOUND_DIR ${CMAKE_SOURCE_DIR}/platform/src/sound)
file(GLOB LB_SOUND_MODULE_SOURCES CONFIGURE_DEPENDS ${LB_SOUND_DIR}/*.cpp)
# What stays in the executable: the exported calls, which open the module, and the
# device's own sounds, made without a decoder. The tones are made on both sides (the
# default chime in the module).
list(REMOVE_ITEM LB_SOUND_MODULE_SOURCES ${LB_SOUND_DIR}/sound_load.cpp ${LB_SOUND_DIR}/devicesounds.cpp)
list(REMOVE_ITEM LB_PLATFORM_SOURCES ${LB_SOUND_MODULE_SOURCES})
list(APPEND LB_PLATFORM_SOURCES ${LB_SOUND_DIR}/sound_tones.cpp)

add_library(lunabell_sound MODULE ${LB_SOUND_MODULE_SOURCES})
set_target_properties(lunabell_sound PROPERTIES PREFIX "" OUTPUT_NAME lunabell-sound
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(lunabell_sound PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform/src)
target_link_libraries(lunabell_sound PRIVATE PkgConfig::PULSE PkgConfig::ALSA PkgConfig::SNDFILE pthread)
# Whatever it needs of the executable goes through the table it is given at the open.
target_link_options(lunabell_sound PRIVATE -Wl,-z,defs)

# Where the installed program looks for it, relative to its own folder.
file(RELATIVE_PATH LB_SOUND_MODULE_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/lunabell)
set(LB_SOUND_MODULE_DEFINITIONS LB_SND_MODULE_FILE="$<TARGET_FILE_NAME:lunabell_sound>"
  LB_SND_MODULE_DIR="${LB_SOUND_MODULE_FROM_BIN}")

# The test and benchmark programs, built in folders of their own, find it beside them too.
foreach(dir tests bench)
  add_custom_command(TARGET lunabell_sound POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/${dir}
    COMMAND ${CMAKE_COMMAND} -E create_symlink ../lunabell-sound.so ${CMAKE_BINARY_DIR}/${dir}/lunabell-sound.so)
endforeach()
