// Object identifiers and names mapped to the library's object numbers (see nid.h).
#pragma once

#include <klt_lc/base.h>
#include <klt_lc/nid.h>

KLT_LC_EXTERN_C_BEGIN

#define OBJ_NUM_NIDS 998

struct asn1_object_st {
  const char *sn, *ln;
  int nid;
  int length;  // of the OID's DER body
  const unsigned char *data;
  int flags;
};

// The object number of obj (its own, or found by its OID); NID_undef for null or an unknown OID.
LC_API int OBJ_obj2nid(const ASN1_OBJECT *obj) KLT_LC_NOEXCEPT;
// The reader's remaining bytes as an OID body (no tag or length); the reader is not advanced.
LC_API int OBJ_cbs2nid(const CBS *cbs) KLT_LC_NOEXCEPT;
LC_API int OBJ_sn2nid(const char *short_name) KLT_LC_NOEXCEPT;
LC_API int OBJ_ln2nid(const char *long_name) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
