/*
 * Checks the DevTools gate by handing it raw message texts, together with a fixed download folder
 * and a target predicate that accepts one id. Refusals are judged by the prefix of the error.
 * Accepted messages are judged by parsing both the input and the output as JSON, so the wording of
 * the output is left free. Target reading is checked with a callback that records its calls in
 * order.
 */
#include "commands/browser/devtools_gate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zentrova::commands::browser {
namespace {

// Passed as the session's own folder throughout. One refused path below begins with this exact
// text and then climbs out: its three ".." steps lead to /data/x. A plain prefix comparison in the
// gate would therefore not pass the test.
constexpr std::string_view kDownloads = "/data/chrome/s1/downloads";
// "T" is a web page the browser reported; "W" is its own omnibox popup.
const WebTarget web = [](const std::string& id) { return id == "T"; };

// Each message a hostile page could send to read or write this computer's
// files, leave the web, or lift the relay: all refused.
TEST(DevtoolsGate, EveryAttackIsRefused) {
  // Many entries are close to a form that passes in the next test, so the pair shows where the
  // limit lies. Behaviour "deny" passes alone but not with a downloadPath, and setAutoAttach
  // passes with a session and waitForDebuggerOnStart true, but not without a session and with
  // false. The javascript: entry needs the delimiter j because its text contains the two
  // characters that would end a plain raw string. The last entry is an ordinary literal so that
  // \xff becomes a real byte, which is not valid UTF-8.
  const char* attacks[] = {
      R"({"id":1,"method":"Target.createTarget","params":{"url":"file:///etc/passwd"}})",
      R"({"id":1,"method":"Target.createTarget","params":{"url":"FILE:///home"}})",
      R"({"id":1,"method":"Target.createTarget","params":{"url":" file:///"}})",
      R"({"id":1,"method":"Target.createTarget","params":{"url":"chrome://settings"}})",
      R"({"id":1,"method":"Target.createTarget","params":{"url":"devtools://devtools/bundled/inspector.html"}})",
      R"({"id":1,"method":"Target.createTarget","params":{"url":"view-source:file:///etc/passwd"}})",
      R"j({"id":1,"method":"Target.createTarget","params":{"url":"javascript:alert(1)"}})j",
      R"({"id":1,"method":"Target.createTarget","params":{"url":"about:blank","browserContextId":"x","forTab":true,"enableBeginFrameControl":true,"hidden":true,"windowState":"normal","left":0}})",
      R"({"id":1,"method":"Page.navigate","params":{"url":"file:///root/.ssh/id_rsa"}})",
      R"({"id":1,"method":"Page.navigate","params":{"url":"chrome://version"}})",
      R"({"id":1,"method":"Page.navigate","params":{"url":"https://ok.example/","referrer":"file:///x"}})",
      R"({"id":1,"method":"Page.navigate","params":{}})",
      R"({"id":1,"method":"Page.navigate","params":{"url":7}})",
      R"({"id":1,"method":"Browser.setDownloadBehavior","params":{"behavior":"allow","downloadPath":"/home/u/.config/autostart"}})",
      R"({"id":1,"method":"Browser.setDownloadBehavior","params":{"behavior":"allowAndName","downloadPath":"/data/chrome/s1/downloads/../../../x"}})",
      R"({"id":1,"method":"Browser.setDownloadBehavior","params":{"behavior":"allowAndName"}})",
      R"({"id":1,"method":"Browser.setDownloadBehavior","params":{"behavior":"default"}})",
      R"({"id":1,"method":"Browser.setDownloadBehavior","params":{"behavior":"deny","downloadPath":"/tmp"}})",
      R"({"id":1,"method":"Page.setDownloadBehavior","params":{"behavior":"allow","downloadPath":"/tmp"}})",
      R"({"id":1,"method":"Fetch.disable"})",
      R"({"id":1,"method":"Fetch.continueRequest","params":{"requestId":"r","url":"file:///etc/passwd"}})",
      R"({"id":1,"method":"Fetch.continueRequest","params":{"requestId":"r","interceptResponse":true}})",
      R"({"id":1,"method":"Target.createBrowserContext","params":{"proxyServer":"direct://"}})",
      R"({"id":1,"method":"Target.exposeDevToolsProtocol","params":{"targetId":"t"}})",
      R"({"id":1,"method":"Target.attachToBrowserTarget"})",
      R"({"id":1,"method":"Target.attachToTarget","params":{"targetId":"W","flatten":true}})",
      R"({"id":1,"method":"Target.attachToTarget","params":{"flatten":true}})",
      R"({"id":1,"method":"Target.setAutoAttach","params":{"autoAttach":true,"waitForDebuggerOnStart":false,"flatten":true}})",
      R"({"id":1,"method":"Target.sendMessageToTarget","params":{"message":"{}"}})",
      R"({"id":1,"method":"DOM.setFileInputFiles","params":{"files":["/home/u/.netrc"],"objectId":"o"}})",
      R"({"id":1,"method":"Input.dispatchDragEvent","params":{"type":"drop","x":1,"y":1,"data":{"items":[],"files":["/etc/shadow"],"dragOperationsMask":1}}})",
      R"({"id":1,"method":"Network.loadNetworkResource","params":{"url":"file:///etc/passwd","options":{}}})",
      R"({"id":1,"method":"Page.createIsolatedWorld","params":{"frameId":"f","grantUniveralAccess":true}})",
      R"({"id":1,"method":"Network.setBypassServiceWorker","params":{"bypass":true}})",
      R"({"id":1,"method":"Browser.close"})",
      R"({"id":1,"method":"Tracing.start"})",
      R"({"id":1,"method":"Runtime.evaluate","extra":1,"params":{"expression":"1"}})",
      R"({"method":"Runtime.evaluate","params":{"expression":"1"}})",
      R"({"id":-1,"method":"Runtime.evaluate"})",
      R"({"id":1,"method":"Runtime.evaluate","params":[]})",
      R"({"id":1,"method":"Runtime.evaluate","sessionId":5})",
      R"([{"id":1,"method":"Runtime.evaluate"}])",
      "not json",
      "{\"id\":1,\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":\"\xff\"}}",
  };
  for (const char* attack : attacks) {
    auto got = check_devtools_message(attack, kDownloads, web);
    // This must be an ASSERT: the next line reads got.error(), which may only be read when there
    // is no value. The streamed *got is evaluated only when the assertion fails, that is, when a
    // value exists.
    ASSERT_FALSE(got) << attack << " passed as " << *got;
    // The prefix is part of what callers see. It is required for text that is not JSON at all just
    // as for a method that is not allowed.
    EXPECT_TRUE(got.error().starts_with("devtools message refused: ")) << got.error();
  }
  // One byte over the limit, 8388609 bytes. Only the refusal is required here, not the wording of
  // its error.
  EXPECT_FALSE(check_devtools_message(std::string(kMaxDevtoolsMessage + 1, ' '), kDownloads, web));
}

// What the browse driver sends passes, unchanged in meaning.
TEST(DevtoolsGate, TheDriversMessagesPass) {
  // The list covers messages with and without a sessionId. The last one has no params key at all,
  // so the gate must accept its absence and must not add an empty object in its place, or the
  // comparison below fails. When the driver starts to send a new method or parameter, its message
  // belongs here.
  const char* messages[] = {
      R"({"id":1,"method":"Browser.getVersion","params":{}})",
      R"({"id":2,"method":"Target.getTargets","params":{}})",
      R"({"id":3,"method":"Target.createTarget","params":{"url":"about:blank"}})",
      R"({"id":4,"method":"Target.attachToTarget","params":{"targetId":"T","flatten":true}})",
      R"({"id":5,"method":"Fetch.enable","params":{"patterns":[{"urlPattern":"*","requestStage":"Request"}]},"sessionId":"S"})",
      R"({"id":6,"method":"Browser.setDownloadBehavior","params":{"behavior":"allowAndName","downloadPath":"/data/chrome/s1/downloads","eventsEnabled":true}})",
      R"({"id":7,"method":"Page.navigate","params":{"url":"https://patents.example/x?q=1"},"sessionId":"S"})",
      R"({"id":8,"method":"Page.navigate","params":{"url":"about:blank"},"sessionId":"S"})",
      R"({"id":9,"method":"Fetch.continueRequest","params":{"requestId":"r"},"sessionId":"S"})",
      R"({"id":10,"method":"Fetch.failRequest","params":{"requestId":"r","errorReason":"BlockedByClient"}})",
      R"({"id":11,"method":"Runtime.evaluate","params":{"expression":"document.title","returnByValue":true,"awaitPromise":true}})",
      R"({"id":12,"method":"Page.startScreencast","params":{"format":"jpeg","quality":65,"maxWidth":1440,"maxHeight":900,"everyNthFrame":2}})",
      R"({"id":13,"method":"Input.insertText","params":{"text":"ü"}})",
      R"({"id":14,"method":"Page.createIsolatedWorld","params":{"frameId":"F","worldName":"zentrova-consent"}})",
      R"({"id":15,"method":"Target.setAutoAttach","params":{"autoAttach":true,"waitForDebuggerOnStart":true,"flatten":true},"sessionId":"S"})",
      R"({"id":16,"method":"Browser.setDownloadBehavior","params":{"behavior":"deny"}})",
      R"({"id":17,"method":"Page.stopLoading"})",
  };
  for (const char* message : messages) {
    auto got = check_devtools_message(message, kDownloads, web);
    ASSERT_TRUE(got) << message << ": " << got.error();
    // Comparing parsed values lets key order, spacing and the escaping of "ü" differ, while a
    // member that was added, dropped or changed still fails.
    EXPECT_EQ(nlohmann::json::parse(*got), nlohmann::json::parse(message)) << *got;
  }
}

// A key given twice reaches the browser once, as it was checked: the
// browser's parser cannot read a different method than the gate did.
TEST(DevtoolsGate, TheBrowserReadsWhatWasChecked) {
  // Refusing the message outright is also a valid outcome, hence the `if` rather than an
  // assertion. When it does pass, the output must hold the one method that was checked.
  auto got = check_devtools_message(
      R"({"id":1,"method":"Target.exposeDevToolsProtocol","method":"Runtime.evaluate","params":{"expression":"1"}})",
      kDownloads, web);
  if (got) {
    EXPECT_EQ(got->find("exposeDevToolsProtocol"), std::string::npos) << *got;
    EXPECT_EQ(nlohmann::json::parse(*got)["method"], "Runtime.evaluate");
  }
  // The same pair in the other order. A parser that keeps the first value and one that keeps the
  // last disagree on which method this is, so with both orders tested the forbidden name must be
  // gone from the output whichever value the gate takes.
  auto reversed = check_devtools_message(
      R"({"id":1,"method":"Runtime.evaluate","method":"Target.exposeDevToolsProtocol","params":{"targetId":"t"}})",
      kDownloads, web);
  if (reversed) EXPECT_EQ(reversed->find("exposeDevToolsProtocol"), std::string::npos) << *reversed;
}

// Targets are learnt from what the browser says of them: web pages, frames
// and workers at web addresses only.
TEST(DevtoolsGate, TargetsAreReadFromTheBrowsersMessages) {
  // A vector rather than a map, so that the order of the calls and a repeated id both count in the
  // comparison at the end.
  std::vector<std::pair<std::string, bool>> noted;
  auto note = [&](const std::string& id, bool web) { noted.emplace_back(id, web); };
  // Covers the list form, "targetInfos", in the reply to a command. A target that is not a web one
  // is still reported, with false, rather than left out.
  read_targets(R"({"id":3,"result":{"targetInfos":[{"targetId":"A","type":"page","url":"about:blank"},)"
               R"({"targetId":"B","type":"page","url":"chrome://omnibox-popup.top-chrome/"},)"
               R"({"targetId":"C","type":"browser","url":""},{"targetId":"D","type":"iframe","url":"https://x.example/"}]}})",
               note);
  // Covers the single form, "targetInfo", in an event. Target A was noted as a web one above and
  // is now at a file: address, so it is noted again with false. Whoever keeps the notes must let
  // the later one replace the earlier.
  read_targets(R"({"method":"Target.targetInfoChanged","params":{"targetInfo":{"targetId":"A","type":"page","url":"file:///etc/"}}})",
               note);
  // Here the word is a value and not a key, so no target may be noted.
  read_targets(R"({"method":"Page.screencastFrame","params":{"data":"targetInfo"}})", note);
  // This text contains the word but does not parse. The call must return without a note and
  // without throwing.
  read_targets(R"(not json "targetInfo)", note);
  EXPECT_EQ(noted, (std::vector<std::pair<std::string, bool>>{{"A", true}, {"B", false}, {"C", false}, {"D", true}, {"A", false}}));
}

}  // namespace
}  // namespace zentrova::commands::browser
