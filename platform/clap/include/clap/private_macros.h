/* Shared macros of the CLAP binary interface declarations. */
#pragma once

#if defined(__cplusplus)
#define CLAP_CONSTEXPR constexpr
#define CLAP_EXTERN_C_BEGIN extern "C" {
#define CLAP_EXTERN_C_END }
#else
#define CLAP_CONSTEXPR
#define CLAP_EXTERN_C_BEGIN
#define CLAP_EXTERN_C_END
#endif

#if defined(_WIN32)
#define CLAP_EXPORT __declspec(dllexport)
#else
#define CLAP_EXPORT __attribute__((visibility("default")))
#endif

/* The calling convention of every callback; the platform default on x86-64 Linux. */
#define CLAP_ABI
