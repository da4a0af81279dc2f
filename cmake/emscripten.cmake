# Compiles to WebAssembly with Debian's emscripten; tests run the programs
# under node. Debian's emscripten finds its own JavaScript modules (acorn and
# the rest, in /usr/share/nodejs) only through NODE_PATH when the node on the
# PATH is not Debian's own build, so every call of the compiler gets it.
set(ENV{NODE_PATH} /usr/share/nodejs)
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
foreach(language C CXX)
  set(CMAKE_${language}_COMPILER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
  set(CMAKE_${language}_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
endforeach()
# Every program carries its WebAssembly inside its JavaScript: this
# emscripten loads a separate .wasm by fetching it as a URL, which fails
# under node 20.
set(CMAKE_EXE_LINKER_FLAGS_INIT -sSINGLE_FILE)
