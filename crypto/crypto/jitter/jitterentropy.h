// A stand-in for the CPU Jitter entropy collector with the three calls the random generator makes.
// Bytes come from the kernel's getrandom; a test seam can make reads come up short.
#pragma once

#include <sys/types.h>

#include "../internal.h"

#define JENT_FORCE_FIPS (1u << 5)

struct rand_data;

KLT_LC_EXTERN_C_BEGIN

// Allocated with the library allocator; NULL on allocation failure.
LC_API struct rand_data *jent_entropy_collector_alloc(unsigned int osr, unsigned int flags) KLT_LC_NOEXCEPT;
LC_API void jent_entropy_collector_free(struct rand_data *ec) KLT_LC_NOEXCEPT;
// The number of bytes delivered, or a negative value on failure.
LC_API ssize_t jent_read_entropy(struct rand_data *ec, char *data, size_t len) KLT_LC_NOEXCEPT;

// Test seam: when set, reads go to the hook instead of the kernel.
typedef ssize_t (*jent_read_hook_t)(char *data, size_t len);
LC_API void jent_set_read_hook_for_testing(jent_read_hook_t hook) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
