# nlohmann-json for a cross build: the library is headers only, so the
# build host's (Debian: nlohmann-json3-dev) serves any target. Its own CMake
# package cannot: it names /usr/include, which would put the host's C
# headers before the target's. Here the target nlohmann_json::nlohmann_json
# reads a directory of the build tree that holds nothing but a link to the
# host's nlohmann/. Sets nlohmann_json_FOUND.
find_path(HOST_NLOHMANN_JSON nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(HOST_NLOHMANN_JSON AND NOT TARGET nlohmann_json::nlohmann_json)
  set(only_nlohmann ${CMAKE_BINARY_DIR}/host-nlohmann-json)
  file(MAKE_DIRECTORY ${only_nlohmann})
  file(CREATE_LINK ${HOST_NLOHMANN_JSON}/nlohmann ${only_nlohmann}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${only_nlohmann})
endif()
set(nlohmann_json_FOUND ${HOST_NLOHMANN_JSON})
