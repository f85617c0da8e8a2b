// The records the page receives, written as JSON.
#include "window/app_view.h"

#include "base/jsonio.h"

namespace kavra {

namespace {

// Turns the page's records into JSON text. Each public encoder fills a JsonWriter of its own,
// writes its keys in a fixed order and hands the finished text back with take(), so calls share no
// state. The helpers write one object into a writer the caller owns: a folder's object therefore
// has the same shape alone and inside the overview's list, and an account can follow a key already
// written.
void writeFolderView(JsonWriter& w, const FolderView& f) {
  w.beginObject();
  w.key("id").string(f.ID);
  w.key("name").string(f.Name);
  w.key("path").string(f.Path);
  w.key("company").string(f.Company);
  w.key("revoked").boolean(f.Revoked);
  w.key("last_run").string(f.LastRun);
  w.key("files").integer(f.Files);
  w.key("note").string(f.Note);
  w.key("error").string(f.Error);
  w.key("error_text").string(f.ErrorText);
  w.key("over_limit").integer(f.OverLimit);
  w.key("over_limit_text").string(f.OverLimitText);
  w.endObject();
}

}  // namespace

std::string encodeFolderView(const FolderView& f) {
  JsonWriter w;
  writeFolderView(w, f);
  return w.take();
}

std::string encodeOverview(const Overview& o) {
  JsonWriter w;
  w.beginObject();
  w.key("server").string(o.Server);
  w.key("panel").string(o.Panel);
  w.key("autostart").boolean(o.Autostart);
  w.key("syncing").boolean(o.Syncing);
  w.key("pending").string(o.Pending);
  w.key("folders").beginArray();
  for (const FolderView& f : o.Folders) writeFolderView(w, f);
  w.endArray();
  w.endObject();
  return w.take();
}

std::string encodeSettings(const SettingsView& s) {
  JsonWriter w;
  w.beginObject();
  w.key("paused").boolean(s.Paused);
  w.key("paused_until").string(s.PausedUntil);
  w.key("upload_limit").integer(s.UploadLimit);
  w.key("managed").beginArray();
  for (const std::string& setting : s.Managed) w.string(setting);
  w.endArray();
  w.key("network").string(s.Network);
  w.key("pause_on_metered").boolean(s.PauseOnMetered);
  w.key("proxy").string(s.Proxy);
  w.key("proxy_mode").string(s.ProxyMode);
  w.key("proxy_address").string(s.ProxyAddress);
  w.key("proxy_user").string(s.ProxyUser);
  w.endObject();
  return w.take();
}

namespace {

// The position in a.lists is also the SkipReason value, so the order of the lists has to match the
// enum, or the counts would appear under another reason's key and text.
void writeAccount(JsonWriter& w, const SkipAccount& a) {
  w.beginObject();
  w.key("total").integer(a.total());
  w.key("wanted_unsent").integer(a.wantedUnsent());
  w.key("reasons").beginArray();
  for (size_t i = 0; i < kSkipReasons; ++i) {
    const SkipList& l = a.lists[i];
    // A reason with a zero count is left out, so "reasons" can be an empty array while both totals
    // are still written.
    if (l.count == 0) continue;
    w.beginObject();
    w.key("key").string(skipKey(static_cast<SkipReason>(i)));
    w.key("text").string(skipText(static_cast<SkipReason>(i)));
    w.key("count").integer(l.count);
    w.key("paths").beginArray();
    for (const std::string& p : l.paths) w.string(p);
    w.endArray();
    w.key("errors").beginArray();
    for (const std::string& e : l.errors) w.string(e);
    w.endArray();
    w.endObject();
  }
  w.endArray();
  w.endObject();
}

}  // namespace

std::string encodeActivity(std::string_view progress,
                           const std::vector<std::pair<std::string, SkipAccount>>& accounts) {
  JsonWriter w;
  w.beginObject();
  // Inserted as it stands, without quoting: progress has to be one complete JSON value, such as
  // null or an object, or the whole document becomes unreadable.
  w.key("progress").raw(progress);
  w.key("folders").beginObject();
  for (const auto& [id, account] : accounts) {
    // The id becomes a key, so an id given twice in accounts would be written twice in the object.
    w.key(id);
    writeAccount(w, account);
  }
  w.endObject();
  w.endObject();
  return w.take();
}

}  // namespace kavra
