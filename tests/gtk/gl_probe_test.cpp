// Telling Mesa's software rasterizers from hardware renderers by name.
#include "shell/gtk/gl_probe.h"

#include <gtest/gtest.h>

// Checks a table of renderer strings against the expected verdicts; the AMD row contains "LLVM
// 15.0.6" just as the llvmpipe row does, yet counts as hardware, so "LLVM" alone must not decide.
TEST(GlProbe, SoftwareRenderersAreKnownByName) {
  struct Case {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa DRI swrast", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
      {"NVIDIA GeForce GTX 1660/PCIe/SSE2", false},
      {"virgl (Intel(R) UHD Graphics 620)", false},
      {"", false},
  };
  // A mismatch does not stop the loop, and the streamed string tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(shell::is_software_renderer(c.renderer), c.software) << c.renderer;
}
