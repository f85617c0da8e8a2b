// The bridge's table: the methods the page may call, their arguments and the App's calls.
#include "window/dispatch.h"

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "base/jsonio.h"
#include "base/jsonread.h"

namespace kavra {

namespace {

using Params = std::vector<simdjson::dom::element>;

// A text result, or the operation's error.
Expected<std::string> textResult(const Expected<std::string>& r) {
  if (r.err) return {"", r.err};
  // The bridge answers in JSON, so plain text is quoted and escaped here. Results that are JSON
  // already must not pass through this helper, or the page would get one long string.
  return {jsonString(r.value), {}};
}

// Success without a value becomes the JSON text null, so that the page still receives something it
// can parse.
Expected<std::string> noResult(const Error& err) {
  if (err) return {"", err};
  return {"null", {}};
}

// Copies argument i into out, or returns false when it is not a JSON string. simdjson's get()
// returns an error code, so a true condition means failure. The index is not checked here: it
// relies on dispatch having compared the argument count with the method's arity first.
bool stringAt(const Params& p, size_t i, std::string& out) {
  std::string_view s;
  if (p[i].get_string().get(s)) return false;
  out.assign(s);
  return true;
}

struct Method {
  // The exact number of arguments. A handler that reads p[i] needs an arity above i.
  size_t arity;
  // Returns nullopt when the arguments have the wrong types.
  std::function<std::optional<Expected<std::string>>(App&, const Params&)> call;
};

// The table is built on the first call and shared by later ones. Its keys are views of string
// literals, which live as long as the program. A handler has three outcomes: nullopt for arguments
// it cannot use, an Expected with an error when the operation failed, or one with the JSON result.
const std::map<std::string_view, Method>& methods() {
  using R = std::optional<Expected<std::string>>;
  static const std::map<std::string_view, Method> table = {
      {"Overview",
       {0,
        [](App& a, const Params&) -> R {
          auto o = a.Overview();
          if (o.err) return Expected<std::string>{"", o.err};
          return Expected<std::string>{encodeOverview(o.value), {}};
        }}},
      {"ChooseFolder",
       {0, [](App& a, const Params&) -> R { return textResult(a.ChooseFolder()); }}},
      {"Activity", {0, [](App& a, const Params&) -> R { return a.Activity(); }}},
      {"Progress",
       {0,
        [](App& a, const Params&) -> R {
          // Passed on unquoted, unlike PanelURL's text, so Progress() has to return JSON itself;
          // the same goes for Settings().
          return Expected<std::string>{a.Progress(), {}};
        }}},
      {"Connect",
       {2,
        [](App& a, const Params& p) -> R {
          std::string path, code;
          if (!stringAt(p, 0, path) || !stringAt(p, 1, code)) return std::nullopt;
          auto f = a.Connect(path, code);
          if (f.err) return Expected<std::string>{"", f.err};
          return Expected<std::string>{encodeFolderView(f.value), {}};
        }}},
      {"Reconnect",
       {1,
        [](App& a, const Params& p) -> R {
          std::string id;
          if (!stringAt(p, 0, id)) return std::nullopt;
          return textResult(a.Reconnect(id));
        }}},
      {"Remove",
       {1,
        [](App& a, const Params& p) -> R {
          std::string id;
          if (!stringAt(p, 0, id)) return std::nullopt;
          return noResult(a.Remove(id));
        }}},
      {"SetServer",
       {1,
        [](App& a, const Params& p) -> R {
          std::string raw;
          if (!stringAt(p, 0, raw)) return std::nullopt;
          return textResult(a.SetServer(raw));
        }}},
      {"SetAutostart",
       {1,
        [](App& a, const Params& p) -> R {
          bool on = false;
          // No conversion takes place: 1 or "true" is refused, only a JSON true or false is taken.
          if (p[0].get_bool().get(on)) return std::nullopt;
          return noResult(a.SetAutostart(on));
        }}},
      {"SyncNow",
       {0,
        [](App& a, const Params&) -> R {
          a.SyncNow();
          // The answer is null once SyncNow returns and says nothing about how the pass went.
          return noResult({});
        }}},
      {"PanelURL",
       {0,
        [](App& a, const Params&) -> R {
          return Expected<std::string>{jsonString(a.PanelURL()), {}};
        }}},
      {"SetProxy",
       {4,
        [](App& a, const Params& p) -> R {
          std::string mode, address, user, password;
          if (!stringAt(p, 0, mode) || !stringAt(p, 1, address) || !stringAt(p, 2, user) ||
              !stringAt(p, 3, password)) {
            return std::nullopt;
          }
          return noResult(a.SetProxy(mode, address, user, password));
        }}},
      {"Settings",
       {0,
        [](App& a, const Params&) -> R {
          return Expected<std::string>{a.Settings(), {}};
        }}},
      {"Pause",
       {1,
        [](App& a, const Params& p) -> R {
          int64_t seconds = 0;
          // Takes 0 up to 366 days, both included: 366 * 86400 = 31622400 seconds. A fraction such
          // as 1.5 fails in get_int64, and the range is tested only after a successful read.
          if (p[0].get_int64().get(seconds) || seconds < 0 || seconds > 366 * 86400) {
            return std::nullopt;
          }
          return noResult(a.Pause(std::chrono::seconds(seconds)));
        }}},
      {"History",
       {1,
        [](App& a, const Params& p) -> R {
          std::string id;
          if (!stringAt(p, 0, id)) return std::nullopt;
          return a.History(id);
        }}},
      {"Resume", {0, [](App& a, const Params&) -> R { return noResult(a.Resume()); }}},
      {"SetUploadLimit",
       {1,
        [](App& a, const Params& p) -> R {
          int64_t bytes = 0;
          // Zero is let through to the App; only negative numbers and values that are not integers
          // are refused.
          if (p[0].get_int64().get(bytes) || bytes < 0) return std::nullopt;
          return noResult(a.SetUploadLimit(bytes));
        }}},
      {"SetPauseOnMetered",
       {1,
        [](App& a, const Params& p) -> R {
          bool on = false;
          if (p[0].get_bool().get(on)) return std::nullopt;
          return noResult(a.SetPauseOnMetered(on));
        }}},
  };
  return table;
}

}  // namespace

Expected<std::string> dispatch(App& app, std::string_view method, std::string_view paramsJson) {
  auto it = methods().find(method);
  if (it == methods().end()) return {"", errorf("bilinmeyen işlem: %s", method)};
  // Shared by the three argument failures below: text that is not a JSON array, a wrong count, and
  // a wrong type or range.
  const Error badArgs = errorf("yanlış argümanlar: %s", method);

  // The elements in params point into the document this parser owns, so it has to outlive the
  // handler's call.
  simdjson::dom::parser parser;
  Params params;
  // Empty or blank text counts as no arguments, the same as []. The text null is parsed, is not an
  // array and is refused.
  if (paramsJson.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    auto doc = parseJson(parser, paramsJson);
    simdjson::dom::array list;
    if (doc.err || doc.value.get_array().get(list)) return {"", badArgs};
    for (simdjson::dom::element e : list) params.push_back(e);
  }
  // Must come before the call, because the handlers index params without checking its size.
  if (params.size() != it->second.arity) return {"", badArgs};
  auto result = it->second.call(app, params);
  // An empty optional means unusable arguments; an error from the operation itself travels inside
  // *result.
  if (!result) return {"", badArgs};
  return *result;
}

}  // namespace kavra
