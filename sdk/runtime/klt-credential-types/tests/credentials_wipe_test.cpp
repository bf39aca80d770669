// Every heap block this test binary frees is looked at first: while a key text is watched, a block
// still holding it when it goes back to the allocator is a copy that was never wiped.

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "klt_credential_types/credentials.h"

namespace {

// Long enough to live on the heap rather than inside the string object.
constexpr char KEY[] = "AKIDWATCHEDKEY0123456789";
constexpr char SECRET[] = "watched/secret/key/0123456789";
constexpr char TOKEN[] = "watched-session-token-0123456789";

std::atomic<bool> g_watching{false};
std::atomic<int> g_unwiped{0};

// A cleared string keeps its bytes behind a zeroed first one: the tail is what gives a copy away.
bool holds(const void* p, size_t n, const char* text) {
  const char* tail = text + 4;
  const size_t len = std::strlen(tail);
  return n >= len && ::memmem(p, n, tail, len) != nullptr;
}

void look(void* p, size_t n) {
  if (p == nullptr || !g_watching.load(std::memory_order_relaxed)) return;
  if (holds(p, n, KEY) || holds(p, n, SECRET) || holds(p, n, TOKEN)) g_unwiped.fetch_add(1);
}

void* allocate(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

// malloc and free pair up here, whichever form of new and delete the caller uses.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void operator delete(void* p) noexcept {
  if (p != nullptr) look(p, ::malloc_usable_size(p));
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace {

using klt_credential_types::Credentials;
using klt_credential_types::CredentialsBuilder;

CredentialsBuilder watched() {
  CredentialsBuilder b = CredentialsBuilder()
                             .access_key_id(std::string(KEY))
                             .secret_access_key(std::string(SECRET))
                             .session_token(std::string(TOKEN))
                             .provider_name("Test");
  return b;
}

// The key texts never go back to the allocator unwiped: not when a setter replaces them, not when
// a builder is dropped unbuilt, not when the last copy of built credentials goes.
TEST(CredentialsBuilder, LeavesNoKeyTextBehindOnAnyPath) {
  struct Row {
    const char* name;
    std::function<void()> run;
  };
  const Row rows[] = {
      {"every secret replaced",
       [] {
         auto b = watched()
                      .access_key_id(std::string("AKIDREPLACEMENT000000000"))
                      .secret_access_key(std::string("replacement-secret-0000000"))
                      .session_token(std::string("replacement-token-00000000"));
         b.set_session_token(std::nullopt);
         auto c = std::move(b).build();
         EXPECT_EQ(c.access_key_id(), "AKIDREPLACEMENT000000000");
         EXPECT_FALSE(c.session_token());
       }},
      {"builder dropped unbuilt", [] { (void)watched(); }},
      {"built, copied, given an account id and dropped",
       [] {
         Credentials c = watched().account_id(std::string("123456789012")).build();
         EXPECT_EQ(c.access_key_id(), KEY);
         EXPECT_EQ(c.secret_access_key(), SECRET);
         EXPECT_EQ(c.session_token(), std::string_view(TOKEN));
         Credentials copy = c;
         copy.set_account_id(std::string("210987654321"));
         EXPECT_EQ(copy.access_key_id(), KEY);
       }},
      {"made directly",
       [] {
         Credentials c(std::string(KEY), std::string(SECRET), std::string(TOKEN), std::nullopt, "Test");
         EXPECT_EQ(c.secret_access_key(), SECRET);
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    g_unwiped = 0;
    g_watching = true;
    r.run();
    g_watching = false;
    EXPECT_EQ(g_unwiped.load(), 0);
  }
}

// The probe itself: a plain string holding the key is seen when it is freed.
TEST(CredentialsBuilder, TheProbeSeesAPlainCopy) {
  g_unwiped = 0;
  g_watching = true;
  { std::string plain(KEY); }
  g_watching = false;
  EXPECT_EQ(g_unwiped.load(), 1);
}

}  // namespace
