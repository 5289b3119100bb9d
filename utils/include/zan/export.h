#pragma once
// The utility library hides everything by default; what other deliverables
// link is marked here.
#define ZAN_EXPORT __attribute__((visibility("default")))
#define ZAN_EXPORT_C extern "C" __attribute__((visibility("default")))
