/* Version of the CLAP binary interface these declarations describe (1.2.2). */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "private_macros.h"

/* Holds the version triple of the interface, preprocessor tests to compare it with a wanted
   version, and a run-time check for the version the other side reports. */
CLAP_EXTERN_C_BEGIN

typedef struct clap_version {
   uint32_t major;
   uint32_t minor;
   uint32_t revision;
} clap_version_t;

#define CLAP_VERSION_MAJOR 1
#define CLAP_VERSION_MINOR 2
#define CLAP_VERSION_REVISION 2

#define CLAP_VERSION_INIT \
   { (uint32_t)CLAP_VERSION_MAJOR, (uint32_t)CLAP_VERSION_MINOR, (uint32_t)CLAP_VERSION_REVISION }

/* True when the version declared here is older than the arguments; for (1, 3, 0) the majors tie
   and 2 < 3 decides. */
#define CLAP_VERSION_LT(maj, min, rev)                                                      \
   ((CLAP_VERSION_MAJOR < (maj)) || ((maj) == CLAP_VERSION_MAJOR && CLAP_VERSION_MINOR < (min)) || \
    ((maj) == CLAP_VERSION_MAJOR && (min) == CLAP_VERSION_MINOR && CLAP_VERSION_REVISION < (rev)))
#define CLAP_VERSION_EQ(maj, min, rev) \
   (((maj) == CLAP_VERSION_MAJOR) && ((min) == CLAP_VERSION_MINOR) && ((rev) == CLAP_VERSION_REVISION))
#define CLAP_VERSION_GE(maj, min, rev) (!CLAP_VERSION_LT(maj, min, rev))

static const CLAP_CONSTEXPR clap_version_t CLAP_VERSION = CLAP_VERSION_INIT;

/* Versions 0.x were pre-releases; every 1.x version is binary compatible. */
static inline CLAP_CONSTEXPR bool clap_version_is_compatible(const clap_version_t v) {
   /* Minor and revision are ignored, so 0.19.0 is refused and 1.0.0 accepted. */
   return v.major >= 1;
}

CLAP_EXTERN_C_END
