/*
 * Checks a store keyed by value type, in which a bag holds one writable head layer and a stack of
 * frozen layers below it. A lookup starts at the head and goes on from the newest frozen layer to
 * the oldest; the value type decides whether the first entry wins, lists join up or a merge
 * function sees the layers. Hand-written cases pin single rules, and a random test runs the same
 * operations on a bag and on a plain model and compares the two after each step.
 */
#include "klt_tamber_types/config_bag.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using namespace klt_tamber_types::config_bag;

struct Region {
  // A layer prints this text for an unset entry, as in
  // ExplicitlyUnset("klt_types::region::Region"), so the rendering test depends on it.
  static constexpr std::string_view TYPE_PATH = "klt_types::region::Region";
  std::string name;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("Region").field(name).finish(); }
};

struct Count {
  static constexpr std::string_view TYPE_PATH = "test::Count";
  int n = 0;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("Count").field(n).finish(); }
};

// The list store kind makes load give a range to loop over, where Region and Count give a pointer.
// Values go in with store_append, which keeps the earlier ones in the layer.
struct Feature {
  static constexpr std::string_view TYPE_PATH = "test::Feature";
  using StoreKind = ListStore<Feature>;
  char c;
  void debug_fmt(base::Formatter& f) const { f.write(std::string_view(&c, 1)); }
};

// A setting that cannot be copied, as operation layers hold.
struct Unique {
  static constexpr std::string_view TYPE_PATH = "test::Unique";
  std::unique_ptr<int> p;
  void debug_fmt(base::Formatter& f) const { f.write("Unique"); }
};

// A store kind of its own: sums the counts of every layer (as time-out settings merge field by field).
struct SumCounts {
  using StoredType = Value<Count>;
  using ReturnedType = int;
  // A null from next() ends the walk, while a null from get() means the entry has no value to add,
  // so it is skipped and older layers still count.
  static int merge_iter(ItemIter<SumCounts> it) {
    int sum = 0;
    while (const auto* v = it.next()) {
      if (const Count* c = v->get()) sum += c->n;
    }
    return sum;
  }
};

std::string features(const ConfigBag& bag) {
  std::string out;
  for (const Feature& f : bag.load<Feature>()) out += f.c;
  return out;
}

TEST(ConfigBag, NewBagHasAnEmptyHeadNamedInterceptorState) {
  ConfigBag bag;
  EXPECT_EQ(bag.interceptor_state().name(), "interceptor_state");
  EXPECT_EQ(bag.load<Region>(), nullptr);
  EXPECT_EQ(features(bag), "");
}

TEST(ConfigBag, HeadHidesFrozenLayersAndTheNewestFrozenLayerWins) {
  ConfigBag bag;
  bag.push_layer(std::move(Layer("a").store_put(Region{"old"})));
  bag.push_layer(std::move(Layer("b").store_put(Region{"new"})));
  EXPECT_EQ(bag.load<Region>()->name, "new");
  bag.interceptor_state().store_put(Region{"head"});
  EXPECT_EQ(bag.load<Region>()->name, "head");
}

TEST(ConfigBag, UnsetMarkerHidesOlderValues) {
  ConfigBag bag;
  bag.push_layer(std::move(Layer("a").store_put(Region{"old"})));
  bag.push_layer(std::move(Layer("b").mark_unset<Region>()));
  EXPECT_EQ(bag.load<Region>(), nullptr);
  bag.interceptor_state().store_put(Region{"head"});
  EXPECT_EQ(bag.load<Region>()->name, "head");
  // The marker replaces the value that the head held a moment ago: a later write for the same type
  // takes the place of the earlier one.
  bag.interceptor_state().mark_unset<Region>();
  EXPECT_EQ(bag.load<Region>(), nullptr);
}

TEST(ConfigBag, ListsComeNewestLayerFirstAndStopAtAnUnsetLayer) {
  ConfigBag bag;
  bag.push_layer(std::move(Layer("old").store_append(Feature{'a'}).store_append(Feature{'b'})));
  bag.push_layer(std::move(Layer("new").store_append(Feature{'c'}).store_append(Feature{'d'})));
  // Layers run newest first and so do the items inside each one: d, c from "new", then b, a from
  // "old".
  EXPECT_EQ(features(bag), "dcba");

  ConfigBag cut;
  cut.push_layer(std::move(Layer("old").store_append(Feature{'a'})));
  cut.push_layer(std::move(Layer("middle").mark_unset<Feature>()));
  cut.push_layer(std::move(Layer("new").store_append(Feature{'c'})));
  cut.interceptor_state().store_append(Feature{'h'});
  // The walk takes h from the head and c from "new", then meets the marker in "middle" and ends
  // before it can reach a.
  EXPECT_EQ(features(cut), "hc");

  Layer layer("l");
  // An append after the marker in the same layer starts a fresh list in its place, so the layer
  // renders Set([x]) and no longer ExplicitlyUnset.
  layer.mark_unset<Feature>().store_append(Feature{'x'});
  EXPECT_EQ(base::debug(layer), "Layer { name: \"l\", items: [TypeErasedBox[!Clone]:Set([x])] }");
}

TEST(ConfigBag, CustomStoreKindsMergeEveryLayer) {
  ConfigBag bag;
  bag.push_layer(std::move(Layer("a").store_put(Count{1})));
  bag.push_layer(std::move(Layer("b").store_put(Count{2})));
  bag.interceptor_state().store_put(Count{4});
  // The same entries are read in two ways: SumCounts visits head and frozen layers for 4 + 2 + 1 =
  // 7, while load stops at the head's 4.
  EXPECT_EQ(bag.sourced_get<SumCounts>(), 7);
  EXPECT_EQ(bag.load<Count>()->n, 4);
}

TEST(ConfigBag, GetMutCopiesTheValueLoadWouldSeeIntoTheHead) {
  struct Case {
    const char* name;
    std::vector<std::optional<int>> frozen;  // oldest first; nullopt marks unset
    // A bare nullopt leaves the head untouched, whereas optional<int>(nullopt) puts an unset
    // marker there. The first lets a frozen value through and the second hides it.
    std::optional<std::optional<int>> head;  // absent / unset / value
    std::optional<int> expected;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt, std::nullopt},
      {"head value", {1}, std::optional<int>(5), 5},
      {"head unset", {1}, std::optional<int>(std::nullopt), std::nullopt},
      {"newest frozen wins", {1, 2}, std::nullopt, 2},
      {"newer unset hides older", {1, std::nullopt}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigBag bag;
    // Handles to the pushed layers are kept so that the test can look inside them after the write
    // through get_mut.
    std::vector<FrozenLayer> frozen;
    for (const auto& v : c.frozen) {
      Layer l("f");
      if (v) {
        l.store_put(Count{*v});
      } else {
        l.mark_unset<Count>();
      }
      frozen.push_back(std::move(l).freeze());
      bag.push_shared_layer(frozen.back());
    }
    if (c.head) {
      if (*c.head) {
        bag.interceptor_state().store_put(Count{**c.head});
      } else {
        bag.interceptor_state().mark_unset<Count>();
      }
    }
    // A value found in a frozen layer is copied into the head and the pointer refers to that copy.
    // With nothing to find, or a marker in the way, the result is null.
    Count* got = bag.get_mut<Count>();
    ASSERT_EQ(got != nullptr, c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->n, *c.expected);
    // No case stores 100, so finding it later in a frozen layer would mean that the write had
    // reached shared data.
    got->n = 100;
    EXPECT_EQ(bag.load<Count>()->n, 100);
    for (const auto& f : frozen) {
      if (const Count* fc = f.load<Count>()) {
        EXPECT_NE(fc->n, 100);
      }
    }
  }
}

TEST(ConfigBag, AFrozenLayerIsSharedButEachBagKeepsItsOwnHead) {
  FrozenLayer shared = std::move(Layer("shared").store_put(Region{"r"})).freeze();
  ConfigBag one, two;
  one.push_shared_layer(shared);
  two.push_shared_layer(shared);
  one.interceptor_state().store_put(Region{"mine"});
  EXPECT_EQ(one.load<Region>()->name, "mine");
  EXPECT_EQ(two.load<Region>()->name, "r");
}

TEST(ConfigBag, RenderingsOfValuesAndLayers) {
  Layer layer("blvn_driftquill_client::config::Config");
  layer.mark_unset<Region>();
  EXPECT_EQ(base::debug(layer),
            "Layer { name: \"blvn_driftquill_client::config::Config\", items: "
            "[TypeErasedBox[!Clone]:ExplicitlyUnset(\"klt_types::region::Region\")] }");
  EXPECT_EQ(base::debug(std::move(layer).freeze()),
            "FrozenLayer(Layer { name: \"blvn_driftquill_client::config::Config\", items: "
            "[TypeErasedBox[!Clone]:ExplicitlyUnset(\"klt_types::region::Region\")] })");
  CloneableLayer cl("c");
  cl.store_put(Region{"eu-west-1"});
  EXPECT_EQ(
      base::debug(cl),
      "CloneableLayer(Layer { name: \"c\", items: [TypeErasedBox[Clone]:Set(Region(\"eu-west-1\"))] })");
  EXPECT_EQ(base::debug(Value<Region>::set(Region{"x"})), "Set(Region(\"x\"))");
}

TEST(ConfigBag, CloneableLayerCopiesAreIndependent) {
  CloneableLayer a("cfg");
  // Passing nullopt writes an unset marker, so the Count lookup in the copy below gives null.
  a.store_put(Region{"r1"}).store_append(Feature{'f'}).store_or_mark_unset<Count>(std::nullopt);
  // The copy has its own entries: replacing Region and appending to the list in b leaves a with r1
  // and one feature.
  CloneableLayer b = a;
  b.store_put(Region{"r2"}).store_append(Feature{'g'});
  EXPECT_EQ(b.name(), "cfg");
  EXPECT_EQ(a.load<Region>()->name, "r1");
  EXPECT_EQ(b.load<Region>()->name, "r2");
  EXPECT_EQ(a.load<Feature>().collect().size(), 1u);
  EXPECT_EQ(b.load<Feature>().collect().size(), 2u);
  EXPECT_EQ(b.load<Count>(), nullptr);
  ConfigBag bag;
  bag.push_layer(Layer("other"));
  bag.push_shared_layer(std::move(b).freeze());
  EXPECT_EQ(bag.load<Region>()->name, "r2");
  Layer ops("op");
  ops.store_put(Unique{std::make_unique<int>(1)});
  EXPECT_NE(ops.load<Unique>(), nullptr);
}

// Reference model of the bag: per layer an optional single entry and an optional list entry.
struct ModelLayer {
  std::optional<std::optional<int>> single;              // absent / unset / value
  std::optional<std::optional<std::vector<char>>> list;  // absent / unset / items
};

std::optional<int> model_load(const ModelLayer& head, const std::vector<ModelLayer>& frozen) {
  auto hit = [](const ModelLayer& l) { return l.single; };
  // The outer optional says whether the layer has an entry at all. Returning the inner one ends
  // the search even when it is a marker, so frozen layers {1, unset} give nothing, not 1.
  if (auto s = hit(head)) return *s;
  for (auto it = frozen.rbegin(); it != frozen.rend(); ++it) {
    if (auto s = hit(*it)) return *s;
  }
  return std::nullopt;
}

std::string model_list(const ModelLayer& head, const std::vector<ModelLayer>& frozen) {
  std::vector<const ModelLayer*> order{&head};
  for (auto it = frozen.rbegin(); it != frozen.rend(); ++it) order.push_back(&*it);
  std::string out;
  for (const ModelLayer* l : order) {
    // An absent list lets the walk go on to older layers, but a marker ends it.
    if (!l->list) continue;
    if (!*l->list) break;
    for (auto c = (**l->list).rbegin(); c != (**l->list).rend(); ++c) out += *c;
  }
  return out;
}

// The seed is fixed and each step makes the same three draws, so a failure reported by round and
// step can be repeated. Writes to the pending layer stay invisible to the bag until case 4 pushes
// it, which is why the comparisons use the head and frozen models without the pending one.
TEST(ConfigBag, RandomSequencesAgreeWithAReferenceModel) {
  std::mt19937 rng(20261218);
  for (int round = 0; round < 200; ++round) {
    ConfigBag bag;
    Layer pending("pending");
    ModelLayer m_head, m_pending;
    std::vector<ModelLayer> m_frozen;
    for (int step = 0; step < 40; ++step) {
      const bool to_head = rng() % 2 == 0;
      Layer& layer = to_head ? bag.interceptor_state() : pending;
      ModelLayer& model = to_head ? m_head : m_pending;
      const int value = static_cast<int>(rng() % 100);
      switch (rng() % 7) {
        case 0:
          layer.store_put(Count{value});
          model.single = std::optional<int>(value);
          break;
        case 1:
          layer.mark_unset<Count>();
          model.single = std::optional<int>(std::nullopt);
          break;
        case 2: {
          const char c = static_cast<char>('a' + value % 26);
          layer.store_append(Feature{c});
          // The model starts a new list when the entry is absent or unset, just as an append to
          // the real layer drops its marker.
          if (model.list && *model.list) {
            (**model.list).push_back(c);
          } else {
            model.list = std::optional<std::vector<char>>(std::vector<char>{c});
          }
          break;
        }
        case 3:
          layer.mark_unset<Feature>();
          model.list = std::optional<std::vector<char>>(std::nullopt);
          break;
        case 4:
          // Both sides swap in an empty pending layer in the same step; otherwise later writes
          // would land in different layers of the bag and the model.
          bag.push_layer(std::exchange(pending, Layer("pending")));
          m_frozen.push_back(std::exchange(m_pending, ModelLayer{}));
          break;
        case 5: {
          Count* got = bag.get_mut<Count>();
          const auto expected = model_load(m_head, m_frozen);
          ASSERT_EQ(got != nullptr, expected.has_value());
          if (got) {
            got->n += 1;
            // get_mut leaves its copy in the head, so the model's head gains an entry too: with 41
            // in the newest frozen layer and no head entry, the head becomes 42 and the frozen 41
            // stays.
            m_head.single = std::optional<int>(*expected + 1);
          }
          break;
        }
        default:
          break;
      }
      const Count* loaded = bag.load<Count>();
      const auto expected = model_load(m_head, m_frozen);
      ASSERT_EQ(loaded != nullptr, expected.has_value()) << "round " << round << " step " << step;
      if (loaded) {
        ASSERT_EQ(loaded->n, *expected);
      }
      ASSERT_EQ(features(bag), model_list(m_head, m_frozen)) << "round " << round << " step " << step;
    }
  }
}

}  // namespace
