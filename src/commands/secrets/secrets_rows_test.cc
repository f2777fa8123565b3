// The secret commands through the real dispatch and argument reading, over a
// stand-in store that counts every call it receives.
#include "commands/secrets/secrets_rows.h"

#include <gtest/gtest.h>

#include <map>

#include "commands/kit/test_host.h"
#include "commands/secrets/secret_commands.h"

namespace zentrova::commands::secrets {
namespace {

using kit::Json;

// An in-memory store keyed by the pair of service and user. The counter goes up before the failure
// check in each method, so a call that fails is counted too; the tests use this to prove both that
// a refused request never got this far and that a failed one was not repeated.
class CountingStore final : public SecretStore {
 public:
  std::map<std::pair<std::string, std::string>, std::string> entries;
  // While set, every operation fails with this text and leaves the entries as they were.
  std::optional<std::string> failure;
  int calls = 0;

  std::expected<std::optional<std::string>, std::string> get(const std::string& s, const std::string& u) override {
    ++calls;
    if (failure) return std::unexpected(*failure);
    auto it = entries.find({s, u});
    // The value is copied out, so a later set or remove does not change an answer already given.
    return it == entries.end() ? std::nullopt : std::optional(it->second);
  }
  std::expected<void, std::string> set(const std::string& s, const std::string& u, const std::string& v) override {
    ++calls;
    if (failure) return std::unexpected(*failure);
    // Writing to an existing pair replaces its value, so there is never more than one entry per
    // service and user.
    entries[{s, u}] = v;
    return {};
  }
  std::expected<void, std::string> remove(const std::string& s, const std::string& u) override {
    ++calls;
    if (failure) return std::unexpected(*failure);
    // Erasing an absent pair does nothing and still succeeds, which is what lets a delete before
    // the first set answer null.
    entries.erase({s, u});
    return {};
  }
};

using Outcome = kit::TestHost::Answer;

// Runs the real rows over the counting store. GoogleTest builds a new fixture for each test, so
// entries, failure and the call count start fresh every time.
class SecretRows : public ::testing::Test {
 protected:
  // The members are initialized before this body runs, although they are declared below it, so
  // store_ and host_ are ready to use here.
  SecretRows() { host_.states.manage(std::make_shared<SecretsState>(SecretsState{"com.zentrova.desktop", store_})); }

  Outcome call(std::string name, Json payload) { return host_.call(table_, std::move(name), std::move(payload)); }

  // Kept under its concrete type, while SecretsState shares the same object as a plain
  // SecretStore, so a test can look at the entries and the count behind the commands' back.
  std::shared_ptr<CountingStore> store_ = std::make_shared<CountingStore>();
  kit::CommandTable table_{secrets_rows()};
  kit::TestHost host_;
};

TEST_F(SecretRows, KeysOutsideTheFourAreRefusedWithoutTouchingTheStore) {
  // The explicit length of 16 keeps the NUL and the "x" after the 14 letters of the name. Without
  // it the string would end at the NUL and equal an allowed key, and the case would test nothing.
  const std::string embedded_nul("gemini_api_key\0x", 16);
  for (const std::string& key :
       {std::string("OPENAI_API_KEY"), std::string(), std::string("Session_token"), std::string("session_token "),
        embedded_nul, std::string("github_token")}) {
    // The refused key is repeated unchanged in the message, embedded NUL included; for the empty
    // key the message ends after the colon and space.
    std::string expected = "secret key not allowed: " + key;
    for (auto [name, payload] : {std::pair{"secret_get", Json{{"key", key}}},
                                 std::pair{"secret_set", Json{{"key", key}, {"value", "v"}}},
                                 std::pair{"secret_delete", Json{{"key", key}}}}) {
      Outcome out = call(name, payload);
      EXPECT_NE(out.status, 200) << name << " " << key;
      EXPECT_EQ(out.body, Json(expected)) << name;
    }
  }
  // Six keys through three commands make 18 refusals, and none may reach the store, since the key
  // is checked first.
  EXPECT_EQ(store_->calls, 0);
}

TEST_F(SecretRows, SessionTokenLifeUnderTheApplicationService) {
  // Reading or deleting an entry that was never stored is a success that answers null, not an
  // error.
  EXPECT_EQ(call("secret_get", {{"key", "session_token"}}).body, Json());
  EXPECT_EQ(call("secret_delete", {{"key", "session_token"}}).body, Json());
  EXPECT_EQ(call("secret_set", {{"key", "session_token"}, {"value", "t-1"}}).body, Json());
  EXPECT_EQ(call("secret_get", {{"key", "session_token"}}).body, Json("t-1"));
  EXPECT_EQ(call("secret_set", {{"key", "session_token"}, {"value", "t-2"}}).body, Json());
  EXPECT_EQ(call("secret_get", {{"key", "session_token"}}).body, Json("t-2"));
  // Comparing the whole map shows that the second set replaced "t-1" and that a session token
  // leaves no other entry beside it.
  EXPECT_EQ(store_->entries, (std::map<std::pair<std::string, std::string>, std::string>{
                                 {{"com.zentrova.desktop", "session_token"}, "t-2"}}));
  EXPECT_EQ(call("secret_delete", {{"key", "session_token"}}).body, Json());
  EXPECT_EQ(call("secret_get", {{"key", "session_token"}}).body, Json());
}

// The page may learn that a provider key is stored, never the key itself;
// the back end still reads the key.
TEST_F(SecretRows, ProviderKeysAreNeverAnsweredBack) {
  // Each key is read before it is set, so the marker that follows can only come from this round's
  // own store.
  for (std::string key : {"anthropic_api_key", "openai_api_key", "gemini_api_key"}) {
    EXPECT_EQ(call("secret_get", {{"key", key}}).body, Json()) << key;
    EXPECT_EQ(call("secret_set", {{"key", key}, {"value", "sk-" + key}}).body, Json());
    EXPECT_EQ(call("secret_get", {{"key", key}}).body, Json("stored")) << key;
    // Takes the same state the rows use, to call the back end's function directly and get past the
    // marker that secret_get puts in place of the key.
    SecretsState& state = *host_.states.get<SecretsState>();
    EXPECT_EQ(keyring_get_allowed(state, key).value(), "sk-" + key);
  }
}

// A provider key may be bound to one more origin: https anywhere, plain http
// only on this machine. The binding lives beside the key and goes with it.
TEST_F(SecretRows, AProviderKeyCarriesAtMostOneBoundOrigin) {
  SecretsState& state = *host_.states.get<SecretsState>();
  for (const char* refused : {"http://example.com", "ftp://127.0.0.1", "not a url", "http://127.0.0.2:8080"}) {
    Outcome out = call("secret_set", {{"key", "openai_api_key"}, {"value", "v"}, {"origin", refused}});
    EXPECT_EQ(out.body, Json(std::string("secret origin not allowed: ") + refused));
  }
  // An https origin is good enough for a provider key, but the session token takes no binding at
  // all.
  EXPECT_EQ(call("secret_set", {{"key", "session_token"}, {"value", "v"}, {"origin", "https://a.example"}}).body,
            Json("secret origin not allowed: https://a.example"));
  // The five refused sets wrote nothing: the origin is checked before the key is stored, so a bad
  // origin cannot leave a new key behind without its binding.
  EXPECT_EQ(store_->calls, 0);

  // Each pair is what the page sends and what is kept. The host is lowercased, the default port
  // 443 and the path are dropped, while ports 11434 and 8080 stay because they are not the default
  // for http.
  const std::pair<const char*, const char*> accepted[] = {
      {"https://Proxy.Example.com:443/v1", "https://proxy.example.com"},
      {"http://127.0.0.1:11434", "http://127.0.0.1:11434"},
      {"http://localhost:8080/", "http://localhost:8080"},
  };
  // The rounds share one key, so each also shows that a new binding replaces the one before it.
  for (const auto& [origin, bound] : accepted) {
    EXPECT_EQ(call("secret_set", {{"key", "openai_api_key"}, {"value", "v"}, {"origin", origin}}).body, Json());
    EXPECT_EQ(bound_origin(state, "openai_api_key").value(), bound) << origin;
  }
  EXPECT_EQ(call("secret_set", {{"key", "openai_api_key"}, {"value", "v2"}}).body, Json());
  EXPECT_EQ(bound_origin(state, "openai_api_key").value(), std::nullopt);
  call("secret_set", {{"key", "openai_api_key"}, {"value", "v3"}, {"origin", "https://a.example"}});
  EXPECT_EQ(call("secret_delete", {{"key", "openai_api_key"}}).body, Json());
  // An empty map, rather than a null read, shows that the binding was removed together with the
  // key.
  EXPECT_TRUE(store_->entries.empty());
}

TEST_F(SecretRows, StoreFailuresCarryTheStoresOwnMessageOnce) {
  store_->failure = "Cannot create an item in a locked collection";
  for (auto [name, payload] : {std::pair{"secret_get", Json{{"key", "gemini_api_key"}}},
                               std::pair{"secret_set", Json{{"key", "gemini_api_key"}, {"value", "v"}}},
                               std::pair{"secret_delete", Json{{"key", "gemini_api_key"}}}}) {
    Outcome out = call(name, payload);
    EXPECT_NE(out.status, 200);
    // The body equals the store's text exactly, with no prefix added on the way up.
    EXPECT_EQ(out.body, Json(*store_->failure)) << name;
  }
  EXPECT_EQ(store_->calls, 3);  // no retry, and nothing after the failed call
}

// Connector credentials reach only "connector:<id>" entries of a device
// connector's id, and the fixed names stay out of their reach.
TEST_F(SecretRows, ConnectorCredentialsLiveUnderTheirOwnEntryOnly) {
  // A valid id here is "l0c" and 29 more characters, 32 in all. The bad ones are a fixed key name,
  // 31 characters, a capital as the last of 32, a wrong first letter, 33 characters, and nothing.
  const std::string id = "l0c" + std::string(29, 'a');
  for (const std::string& bad : {std::string("session_token"), std::string("l0c") + std::string(28, 'a'),
                                 std::string("l0c") + std::string(28, 'a') + "A", std::string("x0c") + std::string(29, 'a'),
                                 id + "a", std::string()}) {
    for (auto [name, payload] : {std::pair{"connector_secret_get", Json{{"connector", bad}}},
                                 std::pair{"connector_secret_set", Json{{"connector", bad}, {"value", "{}"}}},
                                 std::pair{"connector_secret_delete", Json{{"connector", bad}}}}) {
      Outcome out = call(name, payload);
      EXPECT_NE(out.status, 200) << name << " " << bad;
      EXPECT_EQ(out.body, Json("invalid connector id: " + bad)) << name;
    }
  }
  EXPECT_EQ(store_->calls, 0);

  const std::string value = R"({"headers":{"X-Key":"k"}})";
  EXPECT_EQ(call("connector_secret_get", {{"connector", id}}).body, Json());
  EXPECT_EQ(call("connector_secret_set", {{"connector", id}, {"value", value}}).body, Json());
  // The value comes back as one JSON string holding the same text, not as a parsed object.
  EXPECT_EQ(call("connector_secret_get", {{"connector", id}}).body, Json(value));
  EXPECT_EQ(store_->entries, (std::map<std::pair<std::string, std::string>, std::string>{
                                 {{"com.zentrova.desktop", "connector:" + id}, value}}));
  // The general commands cannot read it back.
  EXPECT_EQ(call("secret_get", {{"key", "connector:" + id}}).body, Json("secret key not allowed: connector:" + id));
  EXPECT_EQ(call("connector_secret_delete", {{"connector", id}}).body, Json());
  EXPECT_TRUE(store_->entries.empty());
}

}  // namespace
}  // namespace zentrova::commands::secrets
