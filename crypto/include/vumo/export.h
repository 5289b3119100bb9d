#pragma once
// The crypto library is compiled twice: into zanutils, which exports the few
// functions other deliverables call, and into the cryptographic module, which
// exports only its own API. Everything else stays hidden in both, so one
// process can load both copies without their symbols meeting. The WTLS port
// links zanutils' objects again and hides all of them (see its build).
#if defined(ZAN_CRYPTO_MODULE)
#define VUMO_EXPORT
#define VUMO_EXPORT_C extern "C"
#else
#define VUMO_EXPORT __attribute__((visibility("default")))
#define VUMO_EXPORT_C extern "C" __attribute__((visibility("default")))
#endif
