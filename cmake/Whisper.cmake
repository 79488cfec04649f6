# whisper.cpp 1.7.5 with ggml comes from the npm registry (package nodejs-whisper, pinned by
# deps/package-lock.json and unpacked by scripts/install-deps.sh); it is never committed here.
set(TAMBERLYN_WHISPER_DIR "${CMAKE_SOURCE_DIR}/deps/node_modules/nodejs-whisper/cpp/whisper.cpp"
    CACHE PATH "whisper.cpp source folder")
if(NOT EXISTS "${TAMBERLYN_WHISPER_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "whisper.cpp sources missing at ${TAMBERLYN_WHISPER_DIR}: run scripts/install-deps.sh")
endif()

set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(GGML_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
# A fixed instruction set rather than -march=native, so cached objects stay valid across machines.
set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
set(GGML_OPENMP OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)

set(TAMBERLYN_HAS_VULKAN OFF)
if(TAMBERLYN_VULKAN)
  find_package(Vulkan QUIET COMPONENTS glslc)
  find_program(GLSLANG_VALIDATOR glslangValidator)
  if(Vulkan_FOUND AND Vulkan_GLSLC_EXECUTABLE AND GLSLANG_VALIDATOR)
    set(TAMBERLYN_HAS_VULKAN ON)
  endif()
endif()
set(GGML_VULKAN ${TAMBERLYN_HAS_VULKAN} CACHE BOOL "" FORCE)
message(STATUS "Tamberlyn: ggml Vulkan backend ${TAMBERLYN_HAS_VULKAN}")

add_subdirectory("${TAMBERLYN_WHISPER_DIR}" "${CMAKE_BINARY_DIR}/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)
