// A module for the loader's tests: one function and one variable by name.
extern "C" {
__attribute__((visibility("default"))) int sample_value = 41;
__attribute__((visibility("default"))) int sample_add(int a, int b) {
  return a + b;
}
}
