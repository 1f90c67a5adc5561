/*
 * Checks how a reference string or the stored follow setting becomes a runtime model, and how the
 * stored rows become the picker's sections. The two table tests hand a `Store` straight to the
 * resolver and need no folder, while the fixture tests fill the shared state under its lock and
 * then go through the public calls. A reference that cannot be resolved gives the managed Flash
 * model and no error, so many rows expect the same result for different reasons.
 */
#include <gtest/gtest.h>

#include "ai/config/config_fixture.h"
#include "ai/config/models.h"

namespace qv::ai::config {
namespace {

Provider provider(std::string id, std::string name, std::string sdk, std::string url, bool enabled = true,
                  std::int64_t rank = 0) {
  return Provider{id, name, sdk, url, enabled, rank};
}

// The row id (`r1`) is not the model id (`gpt-4o`): references and follow settings name a model by
// its provider id and model id.
ModelRow row(std::string id, std::string provider, std::string model, std::string display = "",
             bool enabled = true, std::int64_t rank = 0, bool tools = false) {
  return ModelRow{id, provider, model, display, enabled, rank, tools};
}

RuntimeModel flash() { return RuntimeModel{Official{"tovix-flash"}}; }
RuntimeModel pro() { return RuntimeModel{Official{"tovix-pro"}}; }

// Rows here carry the conditions both tables rely on: `gpt-4o` exists under p1 and p2 and is
// ambiguous by itself, `gpt:4` holds the separator, `o-model` belongs to a disabled provider,
// `ghost` to none, and `only-p2` has a blank display name. Changing a row can change cases in
// either table.
Store base_store() {
  Store s;
  s.providers = {
      provider("p1", "OpenAI", "openai", "https://api.openai.com/v1"),
      provider("p2", "Proxy", "openai", "https://proxy.example/v1/chat/completions"),
      provider("off", "Off", "openai", "https://off.example", false),
  };
  s.models = {
      row("r1", "p1", "gpt-4o", "GPT-4o", true, 0, true),
      row("r2", "p1", "gpt:4"),
      row("r3", "p2", "gpt-4o"),
      row("r4", "p1", "disabled", "", false),
      row("r5", "off", "o-model"),
      row("r6", "gone", "ghost"),
      row("r7", "p2", "only-p2", " "),
  };
  return s;
}

std::string label_of(const RuntimeModel& m) { return m.label(); }

TEST(ResolveReference, Table) {
  Store s = base_store();
  struct Case {
    const char* name;
    std::string ref;
    RuntimeModel want;
  };
  // Only the first colon after the provider id separates: `provider:p1:gpt:4` gives provider `p1`
  // and model `gpt:4`. The store has no configs, so the cases that fall back to following the
  // configured model end at Flash as well.
  const Case cases[] = {
      {"official without an id", "official:", flash()},
      {"official ids compare case-sensitively", "official:TOVIX-PRO", flash()},
      {"unknown official id", "official:tovix-pro2", flash()},
      {"official pro", "official:tovix-pro", pro()},
      {"official flash", "official:tovix-flash", flash()},
      {"provider without a model: follow", "provider:p1", flash()},
      {"provider id empty: follow", "provider::gpt-4o", flash()},
      {"model id empty: follow", "provider:p1:", flash()},
      {"disabled model row", "provider:p1:disabled", flash()},
      {"disabled provider", "provider:off:o-model", flash()},
      {"provider no longer exists", "provider:gone:ghost", flash()},
      {"model id holding a colon", "provider:p1:gpt:4",
       RuntimeModel{
           ThirdParty{"p1", "openai", "https://api.openai.com/v1", "gpt:4", "OpenAI · gpt:4", false}}},
      {"model with a display name and tools", "provider:p1:gpt-4o",
       RuntimeModel{
           ThirdParty{"p1", "openai", "https://api.openai.com/v1", "gpt-4o", "OpenAI · GPT-4o", true}}},
      {"blank display name: the model id shows", "provider:p2:only-p2",
       RuntimeModel{ThirdParty{"p2", "openai", "https://proxy.example/v1/chat/completions", "only-p2",
                               "Proxy · only-p2", false}}},
      {"empty reference", "", flash()},
      {"unknown kind", "whatever", flash()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_in(s, c.ref), c.want);
  }
  // The next table compares labels instead of whole models, so the two managed labels are fixed
  // here first.
  EXPECT_EQ(label_of(flash()), "Tovix · Flash");
  EXPECT_EQ(label_of(pro()), "Tovix · Pro");
}

TEST(ResolveFollow, Table) {
  struct Case {
    const char* name;
    Json value;
    std::string want;  // label of the result
  };
  // The source must be exactly `official`, while provider names ignore case and model ids are
  // trimmed. For `gpt-4o`, the provider `openai` fits p1 and also p2, whose SDK id it is, so two
  // candidates remain and Flash is used; `PROXY` fits p2 alone. The API host matches p2 despite
  // the upper-case scheme, the final slash and the missing `/chat/completions`.
  const Case cases[] = {
      {"null", nullptr, "Tovix · Flash"},
      {"number", 3, "Tovix · Flash"},
      {"string of an array", "[1]", "Tovix · Flash"},
      {"string that is not JSON", "{", "Tovix · Flash"},
      {"no modelId", Json{{"providerId", "p1"}}, "Tovix · Flash"},
      {"blank modelId", Json{{"modelId", "  "}}, "Tovix · Flash"},
      {"official by source", Json{{"modelId", " tovix-pro "}, {"source", "official"}}, "Tovix · Pro"},
      {"official by provider", Json{{"modelId", "tovix-pro"}, {"provider", "TOVIX"}}, "Tovix · Pro"},
      {"official other id", Json{{"modelId", "tovix-max"}, {"source", "official"}}, "Tovix · Flash"},
      {"Official is not official",
       Json{{"modelId", "only-p2"}, {"source", "Official"}, {"provider", "proxy"}}, "Proxy · only-p2"},
      {"string of an object", R"({"modelId":"gpt:4","providerId":"p1"})", "OpenAI · gpt:4"},
      {"ambiguous", Json{{"modelId", "gpt-4o"}}, "Tovix · Flash"},
      {"by provider name", Json{{"modelId", "gpt-4o"}, {"provider", "openai"}}, "Tovix · Flash"},
      {"by provider name unique", Json{{"modelId", "gpt-4o"}, {"provider", "PROXY"}}, "Proxy · gpt-4o"},
      {"by api host", Json{{"modelId", "gpt-4o"}, {"apiHost", "HTTPS://proxy.example/v1/"}},
       "Proxy · gpt-4o"},
      {"by bad api host", Json{{"modelId", "gpt-4o"}, {"apiHost", "ftp://x"}}, "Tovix · Flash"},
      {"disabled providerId falls back to search", Json{{"modelId", "only-p2"}, {"providerId", "off"}},
       "Proxy · only-p2"},
      {"only disabled candidates", Json{{"modelId", "o-model"}}, "Tovix · Flash"},
  };
  for (const auto& c : cases) {
    Store s = base_store();
    // The key appears twice to show that the first entry decides, even when its value is null or
    // unusable. If the second were consulted, the cases expecting Flash would give `OpenAI ·
    // gpt:4`.
    s.configs = {
        {"other", 1}, {"ai:prompt_model_ref", c.value}, {"ai:prompt_model_ref", Json{{"modelId", "gpt:4"}}}};
    EXPECT_EQ(resolve_follow(s).label(), c.want) << c.name;
  }
  EXPECT_EQ(resolve_follow(base_store()), flash());
}

TEST_F(ConfigTest, PickerSections) {
  {
    // The guard sits in its own block so that the lock is released before `model_sections` reads
    // the same state.
    auto st = lock_state();
    Store& s = st->store;
    s.providers = {
        provider("z", "Zeta", "openai", "", true, 1),    provider("b", "Beta", "openai", "", true, 1),
        provider("a", "Beta", "openai", "", true, 1),    provider("first", "Last", "openai", "", true, -5),
        provider("off", "Off", "openai", "", false, -9),
    };
    s.models = {
        row("1", "z", "zm"),
        row("2", "b", "b-two", "", true, 2, true),
        row("3", "b", "b-one", "", true, 1),
        row("4", "b", "b-one", "dup later", true, 3),
        row("5", "a", "a-m", " GPT"),
        row("6", "first", "f", "  "),
        row("7", "off", "x"),
        row("8", "first", "g", "", false),
        row("9", "nobody", "n"),
    };
    s.configs = {{"ai:prompt_model_ref", Json{{"modelId", "b-two"}, {"providerId", "b"}}}};
  }
  auto sections = model_sections();
  // Providers sort by rank, then name, then id: -5 comes first, and the two named Beta fall in the
  // order a, b. Models sort by rank within their provider, and the second `b-one` (rank 3) is
  // dropped in favour of rank 1. Disabled rows, and rows whose provider is disabled or absent,
  // give no item. A blank display name yields the model id, but ` GPT` keeps its leading space.
  std::vector<ModelSection> want = {
      {"推荐", {{"follow", "跟随 Tovix", true}}},
      {"Tovix", {{"official:tovix-flash", "Flash", true}, {"official:tovix-pro", "Pro", true}}},
      {"Last", {{"provider:first:f", "f", false}}},
      {"Beta", {{"provider:a:a-m", " GPT", false}}},
      {"Beta", {{"provider:b:b-one", "b-one", false}, {"provider:b:b-two", "b-two", true}}},
      {"Zeta", {{"provider:z:zm", "zm", false}}},
  };
  EXPECT_EQ(sections, want);
}

TEST_F(ConfigTest, PickerWithoutProvidersHasTheFixedSections) {
  auto sections = model_sections();
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_TRUE(sections[0].items[0].tools);
  EXPECT_EQ(resolve("follow"), flash());
}

// Flash offers tools, so a false flag on the follow item can come only from the configured model
// `m`, whose row has none.
TEST_F(ConfigTest, FollowItemToolsComeFromTheResolvedModel) {
  {
    auto st = lock_state();
    st->store.providers = {provider("p", "P", "openai", "")};
    st->store.models = {row("1", "p", "m")};
    st->store.configs = {{"ai:prompt_model_ref", Json{{"modelId", "m"}}}};
  }
  EXPECT_FALSE(model_sections()[0].items[0].tools);
}

}  // namespace
}  // namespace qv::ai::config
