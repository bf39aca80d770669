// Records of the key types that are not built yet: type, OID and name are in place so that the
// lists keep their order and parsing such a key fails with "unsupported algorithm"; every hook is
// null. A key type that is built deletes its block here (see internal.h). Every type is built now.

#include "internal.h"
