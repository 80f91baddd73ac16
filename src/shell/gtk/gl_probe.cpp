// Which GL renderer the web engine would get on this display. The engine
// draws through EGL on the same display as the windows; a throw-away
// context there names the renderer. Software renderers (Mesa's llvmpipe,
// softpipe, swrast) make acceleration cost much memory and time for nothing.
#include "shell/gtk/gl_probe.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace shell {
namespace {

EGLDisplay display_for(GdkDisplay* gdk) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(gdk)) {
    return eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(gdk), nullptr);
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(gdk)) {
    return eglGetPlatformDisplayEXT(EGL_PLATFORM_WAYLAND_KHR, gdk_wayland_display_get_wl_display(gdk), nullptr);
  }
#endif
  return EGL_NO_DISPLAY;
}

}  // namespace

std::optional<std::string> gl_renderer() {
#ifdef VIMBLE_AUTOMATION
  // Tests and benchmarks name the renderer they want the program to see.
  if (const char* named = std::getenv("VIMBLE_TEST_GL_RENDERER")) return std::string(named);
#endif
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !epoxy_has_egl()) return std::nullopt;
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base")) return std::nullopt;
  EGLDisplay display = display_for(gdk);
  if (display == EGL_NO_DISPLAY) return std::nullopt;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return std::nullopt;

  std::optional<std::string> name;
  const EGLint config_attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  const EGLint surface_attrs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  const EGLint context_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(display, config_attrs, &config, 1, &count) && count > 0) {
    EGLSurface surface = eglCreatePbufferSurface(display, config, surface_attrs);
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attrs);
    if (surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT && eglMakeCurrent(display, surface, surface, context)) {
      if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) name = std::string(text);
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
  }
  eglTerminate(display);
  eglReleaseThread();
  return name;
}

bool is_software_renderer(const std::string& renderer) {
  std::string lower = renderer;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  static constexpr std::array kSoftware = {"llvmpipe", "softpipe", "swrast", "software rasterizer"};
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](const char* word) { return lower.find(word) != std::string::npos; });
}

}  // namespace shell
