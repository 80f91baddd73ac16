# Installs the Debian packages the build, the program and its tests need.
# Sourced by scripts/run and scripts/test. Runs apt-get only when something
# is missing, through sudo when not root.

VIMBLE_BUILD_PACKAGES=(
  build-essential cmake pkg-config ninja-build lld
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev nlohmann-json3-dev
  libgstreamer1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-libav  # the service's player: H.264 and AAC through Media Source Extensions
  libsodium-dev libsecret-1-dev libbrotli-dev libfmt-dev
  sound-theme-freedesktop dbus-x11
  librsvg2-bin
)
VIMBLE_TEST_PACKAGES=(
  googletest libgtest-dev libbenchmark-dev
  xvfb xauth x11-utils xdotool openbox libx11-dev weston
  chromium
  desktop-file-utils appstream libgtk-3-bin python3
  clang-format
  minisign lintian dpkg-dev
)
# Node.js comes from Debian only where the machine has none of its own
# (a machine may carry a newer Node.js whose package conflicts with Debian's npm).
if ! command -v npm >/dev/null 2>&1; then
  VIMBLE_TEST_PACKAGES+=(nodejs npm)
fi

vimble_install() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
