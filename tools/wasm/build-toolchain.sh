#!/usr/bin/env bash
# Builds what the PDF package needs to be compiled to wasm32-wasi, from Debian 12's source packages:
# libc++, libc++abi and libunwind with WebAssembly exceptions (Debian's wasm32 libc++abi has none, and
# qpdf throws), zlib, libjpeg-turbo, qpdf, ICU's common library with its data trimmed, and FreeType.
# Everything lands in one prefix under $ZENTROVA_WASM_CACHE (default /var/cache/zentrova-wasm), in a folder
# named by a hash of this folder's files and the source versions, so a second run is instant;
# "$ZENTROVA_WASM_CACHE/current" points at the newest complete one, which the CMake build looks for.
#   tools/wasm/build-toolchain.sh            build when missing, print the prefix
# WASM_JOBS sets the parallel compile jobs (default 2).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
jobs="${WASM_JOBS:-2}"
cache="${ZENTROVA_WASM_CACHE:-/var/cache/zentrova-wasm}"

# Source packages of bookworm, pinned: the prefix must not change under a finished build.
sources=(
  "llvm-toolchain-19=1:19.1.7-3~deb12u1"
  "zlib=1:1.2.13.dfsg-1"
  "libjpeg-turbo=1:2.1.5-2"
  "qpdf=11.3.0-1+deb12u1"
  "icu=72.1-3+deb12u1"
  "freetype=2.12.1+dfsg-5+deb12u4"
)
# ICU data items the package reads; the rest of ICU's properties are compiled into the library.
icu_items=(nfkc.nrm)

key="$( (printf '%s\n' "${sources[@]}" "${icu_items[@]}"
         cd "$here" && find . -type f ! -path './pdf_kestrel/*' ! -name README.md -print0 | sort -z | xargs -0 sha256sum) |
       sha256sum | cut -c1-16)"
prefix="$cache/$key"
if [ -f "$prefix/.complete" ]; then
  ln -sfn "$key" "$cache/current"
  echo "$prefix"
  exit 0
fi

# Set-ups of several checkouts may run at once; each would clear the prefix under the others. One builds while
# the others wait, and they find its prefix complete when they get the lock.
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  ln -sfn "$key" "$cache/current"
  echo "$prefix"
  exit 0
fi

for tool in clang-19 clang++-19 wasm-ld-19 llvm-ar-19 llvm-ranlib-19 icupkg genccode cmake ninja pkg-config; do
  command -v "$tool" >/dev/null || { echo "build-toolchain: $tool is missing (tools/setup.sh installs it)" >&2; exit 1; }
done
[ -f /usr/lib/wasm32-wasi/libc.a ] || { echo "build-toolchain: wasi-libc is missing" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
toolchain="$here/cmake/wasi-toolchain.cmake"
started=$SECONDS
step() { echo "build-toolchain: $1 ($((SECONDS - started)) s)"; }

# apt-get source with its own lists, so the machine's sources need no deb-src lines.
step "fetching sources"
mkdir -p "$work/apt/lists/partial" "$work/dl"
cat >"$work/apt/sources.list" <<'EOF'
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
EOF
apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
          -o "Dir::State::Lists=$work/apt/lists" -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" -qq update
(cd "$work/dl" && apt-get "${apt_opts[@]}" -qq source --download-only "${sources[@]}" >/dev/null)
mkdir -p "$work/src/llvm"
tar -xJf "$work"/dl/llvm-toolchain-19_*.orig.tar.xz -C "$work/src/llvm" --strip-components=1 \
  --wildcards '*/libcxx/*' '*/libcxxabi/*' '*/libunwind/*' '*/runtimes/*' '*/cmake/*' '*/llvm/utils/llvm-lit/*' '*/third-party/*'
for f in "$work"/dl/zlib_*.orig.tar.* "$work"/dl/libjpeg-turbo_*.orig.tar.* "$work"/dl/qpdf_*.orig.tar.* \
         "$work"/dl/icu_*.orig.tar.* "$work"/dl/freetype_*dfsg.orig.tar.*; do
  case "$f" in *.asc) continue ;; esac
  tar -xf "$f" -C "$work/src"
done

step "libc++, libc++abi and libunwind with WebAssembly exceptions"
cmake -G Ninja -S "$work/src/llvm/runtimes" -B "$work/build-runtimes" -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_C_COMPILER_WORKS=ON -DCMAKE_CXX_COMPILER_WORKS=ON \
  -DLLVM_ENABLE_RUNTIMES="libcxx;libcxxabi;libunwind" -DLLVM_INCLUDE_TESTS=OFF -DLLVM_INCLUDE_DOCS=OFF \
  -DLIBCXX_ENABLE_SHARED=OFF -DLIBCXXABI_ENABLE_SHARED=OFF -DLIBUNWIND_ENABLE_SHARED=OFF \
  -DLIBCXX_ENABLE_EXCEPTIONS=ON -DLIBCXXABI_ENABLE_EXCEPTIONS=ON \
  -DLIBCXX_ENABLE_THREADS=OFF -DLIBCXXABI_ENABLE_THREADS=OFF -DLIBUNWIND_ENABLE_THREADS=OFF \
  -DLIBCXX_HAS_PTHREAD_API=OFF -DLIBCXXABI_HAS_PTHREAD_API=OFF -DLIBCXX_HAS_MUSL_LIBC=ON \
  -DLIBCXX_ENABLE_FILESYSTEM=OFF -DLIBCXX_ENABLE_TIME_ZONE_DATABASE=OFF -DLIBCXX_ABI_VERSION=2 \
  -DLIBCXX_CXX_ABI=libcxxabi -DLIBCXXABI_USE_LLVM_UNWINDER=ON -DLIBCXXABI_ENABLE_STATIC_UNWINDER=ON \
  -DLIBCXXABI_USE_COMPILER_RT=ON -DLIBUNWIND_USE_COMPILER_RT=ON -DLIBCXX_USE_COMPILER_RT=ON \
  -DLIBUNWIND_HIDE_SYMBOLS=ON -DLIBCXXABI_SILENT_TERMINATE=ON -DLIBCXX_ENABLE_STATIC_ABI_LIBRARY=OFF \
  -DLIBCXX_INCLUDE_TESTS=OFF -DLIBCXXABI_INCLUDE_TESTS=OFF -DLIBUNWIND_INCLUDE_TESTS=OFF \
  -DLIBCXX_INCLUDE_BENCHMARKS=OFF -DLIBCXX_INCLUDE_DOCS=OFF >"$work/runtimes.log"
ninja -C "$work/build-runtimes" -j "$jobs" install-cxx install-cxxabi install-unwind >>"$work/runtimes.log"
# The register save/restore assembly is empty on WebAssembly; the linker warns about such members.
for lib in c++ c++abi unwind; do
  llvm-ar-19 d "$prefix/lib/lib$lib.a" UnwindRegistersRestore.S.o UnwindRegistersSave.S.o 2>/dev/null || true
done

# From here on the toolchain file compiles against the runtimes just installed.
export WASM_PREFIX="$prefix" PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""
pc() {  # name lib version [requires]
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\nName: %s\nDescription: %s\nVersion: %s\nLibs: -L${libdir} -l%s\nCflags: -I${includedir}\n' \
    "$prefix" "$1" "$1" "$3" "$2" >"$prefix/lib/pkgconfig/$1.pc"
}

step "zlib"
# Debian's source leaves out the files zlib's CMake build names for Windows; the library is a dozen files.
zsrc="$(echo "$work"/src/zlib-*)"
mkdir -p "$work/build-zlib"
for f in adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil; do
  clang-19 --target=wasm32-wasi -O2 -w -c "$zsrc/$f.c" -o "$work/build-zlib/$f.o"
done
llvm-ar-19 rcs "$prefix/lib/libz.a" "$work"/build-zlib/*.o
cp "$zsrc/zlib.h" "$prefix/include/"
cp "$zsrc/zconf.h.in" "$prefix/include/zconf.h"
pc zlib z 1.2.13

step "libjpeg-turbo"
cmake -G Ninja -S "$(echo "$work"/src/libjpeg-turbo-*)" -B "$work/build-jpeg" -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF >"$work/jpeg.log"
ninja -C "$work/build-jpeg" -j "$jobs" jpeg-static >>"$work/jpeg.log"
cp "$work/build-jpeg/libjpeg.a" "$prefix/lib/"
cp "$work"/src/libjpeg-turbo-*/{jpeglib.h,jmorecfg.h,jerror.h} "$work/build-jpeg/jconfig.h" "$prefix/include/"
pc libjpeg jpeg 2.1.5

step "qpdf"
qsrc="$(echo "$work"/src/qpdf-*)"
patch -d "$qsrc" -p1 -s <"$here/qpdf-dct-without-setjmp.patch"
patch -d "$qsrc" -p1 -s <"$here/qpdf-json-cxx20.patch"
CXXFLAGS="-include $here/include/uchar_traits.h -D'tzset()=((void)0)'" \
cmake -G Ninja -S "$qsrc" -B "$work/build-qpdf" -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DUSE_IMPLICIT_CRYPTO=OFF -DREQUIRE_CRYPTO_NATIVE=ON \
  -DUSE_INSECURE_RANDOM=ON -DSKIP_OS_SECURE_RANDOM=ON -DBUILD_DOC=OFF >"$work/qpdf.log"
ninja -C "$work/build-qpdf" -j "$jobs" libqpdf/libqpdf.a >>"$work/qpdf.log"
cp "$work/build-qpdf/libqpdf/libqpdf.a" "$prefix/lib/"
cp -r "$qsrc/include/qpdf" "$prefix/include/"
pc libqpdf "qpdf -ljpeg -lz" 11.3.0


step "ICU (common library and trimmed data)"
isrc="$work/src/icu/source"
mkdir -p "$work/icudata"
icupkg -tl new "$work/icudata/icudt72l.dat"
printf '%s\n' "${icu_items[@]}" >"$work/icudata/items.txt"
icupkg -tl -a "$work/icudata/items.txt" -s "$isrc/data/in" "$work/icudata/icudt72l.dat"
genccode -d "$work/icudata" "$work/icudata/icudt72l.dat" >/dev/null
# ICU looks for its common data under the entry point's name without the "l" (endianness) letter.
sed -i 's/\bicudt72l_dat\b/icudt72_dat/g' "$work/icudata/icudt72l_dat.c"
CXXFLAGS="-include $here/include/single_thread.h" \
cmake -G Ninja -S "$here/icu" -B "$work/build-icu" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DICU_SOURCE="$isrc" -DICU_DATA_C="$work/icudata/icudt72l_dat.c" >"$work/icu.log"
ninja -C "$work/build-icu" -j "$jobs" install >>"$work/icu.log"

step "FreeType"
CFLAGS="-isystem $here/include/nosetjmp" \
cmake -G Ninja -S "$(echo "$work"/src/freetype-*)" -B "$work/build-freetype" -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
  -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON >"$work/freetype.log"
ninja -C "$work/build-freetype" -j "$jobs" install >>"$work/freetype.log"

# Header-only libraries the package uses, as the machine has them (fmt 9, nlohmann-json 3).
cp -r /usr/include/fmt /usr/include/nlohmann "$prefix/include/"

touch "$prefix/.complete"
ln -sfn "$key" "$cache/current"
step "done: $prefix"
echo "$prefix"
