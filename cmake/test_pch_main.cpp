// Holds the test code's precompiled header; never run.
int main() { return 0; }
