#pragma once
// The port library hides everything but its classes.
#define ZANPORT_EXPORT __attribute__((visibility("default")))
