# A processor no backend of lib/secret_guard knows, with the machine's own compiler: enough to
# configure the tree as a port to it would.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
