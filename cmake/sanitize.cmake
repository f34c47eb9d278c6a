# Sanitizer builds, each in a build folder of its own (run-tests.sh: LB_SANITIZE=...):
#   address  AddressSanitizer with UndefinedBehaviorSanitizer (and leak checking)
#   thread   ThreadSanitizer
set(LB_SANITIZE "" CACHE STRING "Sanitizer build: address (with undefined) or thread")
if(LB_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(LB_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT LB_SANITIZE STREQUAL "")
  message(FATAL_ERROR "LB_SANITIZE must be address or thread, not ${LB_SANITIZE}")
endif()
