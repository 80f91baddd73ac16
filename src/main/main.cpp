#include <cstdio>

int main() {
  std::puts("Vimble");
  return 0;
}
