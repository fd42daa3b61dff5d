# 64-bit ARM Linux (a Raspberry Pi), cross-built with Debian's g++-aarch64-linux-gnu against the
# arm64 libraries of Debian's multi-arch packages (libserialport-dev:arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# pkg-config would otherwise answer with the host's libserialport.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# The tests run here as arm64 programs under qemu's user mode. The programs they start themselves
# (appa-log, appa-sim) reach qemu through its binfmt_misc entry, which scripts/setup.sh registers.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static)
