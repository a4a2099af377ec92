#!/usr/bin/env bash
# Sets up, builds and runs bubblefish on a Debian 12 machine.
#
#   bash scripts/bootstrap.sh run    install what is missing, build, and record
#                                    the saver on the virtual display
#   bash scripts/bootstrap.sh test   install what is missing, build, and run the
#                                    tests, then again under AddressSanitizer and
#                                    UndefinedBehaviorSanitizer
#   bash scripts/bootstrap.sh build  install what is missing and build
#   bash scripts/bootstrap.sh scr    install mingw-w64 and NSIS if missing and
#                                    build build-windows/bubblefish.scr for
#                                    Windows and its setup program
#                                    build-windows/bubblefish-setup.exe
#   bash scripts/bootstrap.sh deb    install what is missing and build the Debian
#                                    packages in build-deb/: bubblefish (the
#                                    desktop saver), bubblefish-virtual (the
#                                    recorder) and bubblefish-web (the site, when
#                                    Emscripten is there)
#   bash scripts/bootstrap.sh web    install Emscripten if missing and build the
#                                    saver's web site in build-web/site/
#
# Installing needs root (apt-get); everything else runs as any user.
set -euo pipefail

cd "$(dirname "$0")/.."
mode="${1:-run}"
jobs="$(nproc 2>/dev/null || echo 2)"

packages=(cmake make g++ pkg-config libgtest-dev libgmock-dev libpng-dev zlib1g-dev libwebp-dev libgif-dev libimagequant-dev libavcodec-dev libavformat-dev libx11-dev libxext-dev libxi-dev
  libxfixes-dev xvfb xdotool x11-utils x11-xkb-utils x11-xserver-utils xauth libbenchmark-dev libpixman-1-dev clang-format dpkg-dev file man-db
  libwayland-dev wayland-protocols librust-wayland-protocols-dev libxkbcommon-dev libfreetype-dev
  libfontconfig-dev sway grim wtype libsystemd-dev libpipewire-0.3-dev)
# The tests also check the Debian package with lintian, and run the saver
# under the real xscreensaver daemon, and check the desktop still goes idle
# beside it (xprintidle, swayidle, Xorg's dummy driver for DPMS where it has
# it) and the locker recipes (xss-lock, xautolock, swaylock). They run it on
# the desktops' own compositors, headless: KDE Plasma's KWin (driven through
# its fake input, whose protocol plasma-wayland-protocols describes) and
# GNOME's Mutter with PipeWire and WirePlumber, each in a D-Bus session of
# its own. The live cost benchmark (bench/live_cost.sh) also runs the saver
# on a headless phoc, the phones' wlroots compositor.
test_packages=(lintian xscreensaver xscreensaver-data xprintidle swayidle xss-lock xautolock
  swaylock xserver-xorg-core xserver-xorg-video-dummy kwin-wayland plasma-wayland-protocols
  mutter pipewire wireplumber dbus-daemon phoc
  # The screen cast portal and its GNOME backend (with the permission store),
  # where Mutter's own screen cast is refused to the saver.
  xdg-desktop-portal xdg-desktop-portal-gnome)
# The Windows build and the tests that run it under Wine: installed where
# Debian has them; without them those tests are skipped and say why.
# Xephyr gives Wine two monitors side by side on an Xvfb; NSIS makes the
# setup program.
windows_packages=(g++-mingw-w64-x86-64 wine wine64 xserver-xephyr nsis)
# The web build, and the tests that run its page in headless Chromium (driven
# by playwright-core from the npm registry, put in build-node/): installed
# where Debian has them; without them those tests are skipped and say why.
web_packages=(emscripten)
web_test_packages=(emscripten chromium)
playwright_version=1.66.1

install_missing() {  # install_missing [optional [WHAT]] PACKAGES...
  local optional=""
  local what="the Windows build and its Wine tests are"
  if [ "$1" = optional ]; then
    optional=yes
    shift
    if [ "${1:-}" = web ]; then
      what="the web build and its browser tests are"
      shift
    fi
  fi
  local missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    return
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "bootstrap: these Debian packages are missing: ${missing[*]}" >&2
    if [ -n "$optional" ]; then
      echo "bootstrap: going on without them; $what skipped" >&2
      return
    fi
    echo "bootstrap: run this script as root, or install them with apt-get" >&2
    exit 1
  fi
  # apt's own output goes to a log, shown only if it fails.
  mkdir -p build
  local log=build/bootstrap-apt.log
  echo "bootstrap: installing ${#missing[@]} Debian packages (apt's output in $log): ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  if { apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"; } >>"$log" 2>&1; then
    return
  fi
  tail -n 20 "$log" >&2
  if [ -n "$optional" ]; then
    echo "bootstrap: could not install ${missing[*]} (apt's output is in $log); $what skipped" >&2
    return
  fi
  echo "bootstrap: could not install ${missing[*]} (apt's output is in $log)" >&2
  exit 1
}

build() {  # build DIR [CMAKE OPTIONS...]
  local dir="$1"
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

quietly() {  # quietly LOG COMMAND...: the command's output only if it fails
  local log="$1"
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "bootstrap: failed: $* (the output above is in $log)" >&2
    exit 1
  fi
}

# Debian's emcc runs its JavaScript optimiser with the machine's node, which
# finds Debian's acorn only in /usr/share/nodejs.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

# playwright-core from the npm registry into build-node/, for the browser
# tests; quietly, and only a warning when it cannot be had.
install_playwright() {
  if [ -f build-node/node_modules/playwright-core/package.json ] &&
    grep -q "\"version\": \"$playwright_version\"" build-node/node_modules/playwright-core/package.json; then
    return
  fi
  if ! command -v npm >/dev/null; then
    # Debian's npm only where no other node brought its own.
    install_missing optional web npm
  fi
  if ! command -v npm >/dev/null; then
    echo "bootstrap: npm is missing; the browser tests are skipped" >&2
    return
  fi
  mkdir -p build-node
  if ! npm install --prefix build-node --no-save --no-audit --no-fund --no-package-lock \
    --loglevel=error "playwright-core@$playwright_version" >build-node/npm.log 2>&1; then
    echo "bootstrap: could not install playwright-core (see build-node/npm.log); the browser tests are skipped" >&2
  fi
}

check_format() {
  local files
  files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find shell animation resources platform programs tests bench -name '*.cpp' -o -name '*.h')
  if [ -n "$files" ]; then
    # shellcheck disable=SC2086
    clang-format --dry-run --Werror $files
  fi
}

case "$mode" in
  scr) install_missing cmake make g++-mingw-w64-x86-64 nsis ;;
  web) install_missing cmake make "${web_packages[@]}" ;;
  test)
    install_missing "${packages[@]}" "${test_packages[@]}"
    install_missing optional "${windows_packages[@]}"
    install_missing optional web "${web_test_packages[@]}"
    install_playwright
    ;;
  *) install_missing "${packages[@]}" ;;
esac
case "$mode" in
  build)
    build build
    ;;
  run)
    mkdir -p build
    quietly build/bootstrap-build.log build build
    movie="build/bubblefish.webp"
    still="build/bubblefish.png"
    status=0
    build/bubblefish-virtual --record "$movie" --screenshot "$still" -- /S || status=$?
    if [ "$status" -ne 18 ]; then
      echo "bootstrap: the saver ended with status $status (18 expected)" >&2
      exit 1
    fi
    echo "The saver ran 12 virtual seconds on the virtual display (exit status 18)."
    echo "Recording (animated WebP, open it in a browser): $(pwd)/$movie"
    echo "Its last frame: $(pwd)/$still"
    ;;
  scr)
    cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build-windows -j "$jobs"
    echo "The saver for Windows: $(pwd)/build-windows/bubblefish.scr"
    echo "Its setup program: $(pwd)/build-windows/bubblefish-setup.exe"
    ;;
  web)
    mkdir -p build-web
    quietly build-web/bootstrap-build.log emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release
    quietly build-web/bootstrap-build.log cmake --build build-web -j "$jobs"
    echo "The saver's web site: $(pwd)/build-web/site/ (index.html, page.js, page.css, favicon.ico, bubblefish.js, bubblefish.wasm)"
    echo "Serve it on this machine only: python3 -m http.server -b 127.0.0.1 -d build-web/site   (then open http://127.0.0.1:8000/)"
    ;;
  test)
    check_format
    build build
    ctest --test-dir build --output-on-failure -j "$jobs"
    build build-sanitize -DBF_SANITIZE=ON
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
    ;;
  deb)
    # A release build with Debian's own flags (hardening included), and the
    # packages made from the install rules, one for each component, the
    # dependencies of each found by dpkg-shlibdeps from its own programs.
    mkdir -p build-deb
    rm -f build-deb/bubblefish*.deb
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
      LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
      quietly build-deb/bootstrap-build.log build build-deb -DCMAKE_BUILD_TYPE=Release \
      -DBF_TESTS=OFF -DBF_BENCH=OFF -DBF_WINDOWS_SCR=OFF
    (cd build-deb && quietly bootstrap-cpack.log cpack -G DEB)
    debs=()
    for package in bubblefish bubblefish-virtual bubblefish-web; do
      for deb in build-deb/"$package"_*.deb; do
        [ -e "$deb" ] || continue
        debs+=("$deb")
        echo "$package: $(pwd)/$deb ($(stat -c %s "$deb") bytes)"
        echo "  Depends: $(dpkg-deb -f "$deb" Depends | grep . || echo '(none)')"
      done
    done
    if command -v lintian >/dev/null; then
      lintian "${debs[@]}"
      echo "lintian: no errors"
    fi
    echo "Each installs alone; e.g. only the recorder: apt-get install ./build-deb/bubblefish-virtual_*.deb"
    ;;
  *)
    echo "usage: bash scripts/bootstrap.sh [run|test|build|scr|deb|web]" >&2
    exit 2
    ;;
esac
