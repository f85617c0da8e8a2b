// `connect --from FILE`: the list read, every row checked, then paired.
#include "terminal/connect_from.h"

#include <sys/stat.h>

#include <map>

#include "base/pathutil.h"
#include "base/visible.h"
#include "sync/net/client.h"
#include "sync/store/config_files.h"

namespace kavra {

namespace {

// A list of a few thousand rows is a few hundred kilobytes.
constexpr size_t kMaxListBytes = size_t{4} << 20;

// Only A to Z change. Bytes of multi-byte UTF-8 letters pass through untouched, so "Klasör"
// becomes "klasör" with its ö intact.
std::string lowerAscii(std::string t) {
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return t;
}

std::string trimmed(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return std::string(t);
}

}  // namespace

// Each turn of the outer loop reads one row, which may span several lines when a quoted field
// holds line breaks. `line` follows the physical lines, while row.line keeps the one the row began
// on.
Expected<std::vector<ConnectRow>> parseConnectRows(std::string_view text) {
  std::vector<ConnectRow> rows;
  int line = 1;
  size_t i = 0;
  bool first = true;
  // A UTF-8 byte order mark, as spreadsheets write it.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  // Testing the position first means a text that ends in a line break yields no extra row after
  // it.
  while (i < text.size()) {
    ConnectRow row;
    row.line = line;
    std::string field;
    bool quoted = false, wasQuoted = false;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (quoted) {
        // A doubled quote inside a quoted field stands for one quote. This must be tested before
        // the closing quote: in "a ""b""" the first pair adds a quote, and only the last single
        // one closes the field.
        if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else if (c == '"') {
          quoted = false;
        } else {
          if (c == '\n') ++line;
          field.push_back(c);
        }
        continue;
      }
      // A quote opens a quoted field only when nothing but blanks came before it, and those blanks
      // are dropped. After other text, as in a"b, it is an ordinary character.
      if (c == '"' && trimmed(field).empty()) {
        quoted = wasQuoted = true;
        field.clear();
      } else if (c == ',') {
        row.fields.push_back(wasQuoted ? field : trimmed(field));
        field.clear();
        wasQuoted = false;
      } else if (c == '\n') {
        break;
      } else if (c != '\r' || (i + 1 < text.size() && text[i + 1] != '\n')) {
        field.push_back(c);
      }
    }
    // The open quote has swallowed everything up to the end of the text, so the rows read so far
    // are given up too.
    if (quoted) return {{}, errorf("satır %d: kapanmayan tırnak", row.line)};
    // The last field has no comma after it and is added here. Each row therefore has at least one
    // field, which the uses of fields[0] below rely on.
    row.fields.push_back(wasQuoted ? field : trimmed(field));
    ++i;  // the line end
    ++line;
    // A line holding only "" is not empty in this sense: it is kept as a row with one field and
    // later fails the field count.
    const bool empty = row.fields.size() == 1 && row.fields[0].empty() && !wasQuoted;
    const bool comment = !row.fields[0].empty() && row.fields[0][0] == '#';
    const std::string head = lowerAscii(row.fields[0]);
    // Blank lines before the header do not use up its chance. Any other line does, so a later row
    // whose folder is named "folder" is data.
    const bool header = first && (head == "folder" || head == "klasör" || head == "klasor");
    if (!empty) first = false;
    if (empty || comment || header) continue;
    rows.push_back(std::move(row));
  }
  return {std::move(rows), {}};
}

// Works in two passes: the first fills `good` without sending a code, the second connects what it
// holds. An unreadable file or an unclosed quote returns before either pass, with nothing
// connected. `failed` counts the rows lost in both passes.
Error connectFromFile(Agent& agent, const std::string& path, const std::string& server,
                      const Output& out, const Output& err) {
  auto text = readWholeFile(path, kMaxListBytes);
  if (text.err) return errorf("liste okunamadı: %v", text.err);
  auto rows = parseConnectRows(text.value);
  if (rows.err) return errorf("liste okunamadı: %v", rows.err);

  struct Checked {
    // Points into rows.value, which must not be changed or moved while `good` is in use.
    const ConnectRow* row;
    std::string folder, code, server;
  };
  std::vector<Checked> good;
  std::map<std::string, int> seen;  // folder -> the line that named it first
  int failed = 0;
  auto fail = [&](const ConnectRow& row, const std::string& what, const std::string& why) {
    ++failed;
    std::string line = "satır " + std::to_string(row.line) + ": ";
    if (!what.empty()) line += what + ": ";
    err(forStderr(line + why, visibleControls) + "\n");
  };
  // Every row is checked before any code is sent.
  for (const ConnectRow& row : rows.value) {
    if (row.fields.size() < 2 || row.fields.size() > 3) {
      fail(row, "", "iki ya da üç alan bekleniyordu (klasör,kod[,sunucu]); kod kullanılmadı");
      continue;
    }
    const std::string& folder = row.fields[0];
    auto abs = absPath(folder);
    struct stat st {};
    // The order matters: stat runs only once the path is known to be good. It follows symbolic
    // links, so a link to a folder passes.
    if (folder.empty() || abs.err || ::stat(abs.value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      fail(row, folder, "klasör bulunamadı; kod kullanılmadı");
      continue;
    }
    if (Error no = agent.MayConnect(abs.value)) {
      fail(row, folder, no.text());
      continue;
    }
    if (row.fields[1].empty()) {
      fail(row, folder, "kod boş");
      continue;
    }
    auto normalized =
        normalizeServer(row.fields.size() == 3 && !row.fields[2].empty() ? row.fields[2] : server);
    if (normalized.err) {
      fail(row, folder, normalized.err.text() + "; kod kullanılmadı");
      continue;
    }
    auto [it, fresh] = seen.try_emplace(abs.value, row.line);
    if (!fresh) {
      fail(
          row, folder,
          "bu klasör listede " + std::to_string(it->second) + ". satırda da var; kod kullanılmadı");
      continue;
    }
    good.push_back({&row, abs.value, row.fields[1], normalized.value});
  }

  int connected = 0;
  for (const Checked& c : good) {
    auto done = agent.Connect(c.server, c.code, c.folder);
    // One refused row does not stop the others, and folders already connected stay connected.
    if (done.err) {
      fail(*c.row, c.folder, done.err.text());
      continue;
    }
    ++connected;
    out(goFormat("satır %d: \"%s\" klasörü %s şirketine bağlandı\n",
                 {static_cast<long long>(c.row->line), forStdout(done.value.Name),
                  forStdout(done.value.Company, visibleControls)}));
  }
  // Every parsed row ends up connected or failed, so the counts add up: of 5 rows, one stopped by
  // the checks and one refused by Connect gives 5, 3 and 2. A list without rows prints zeros and
  // succeeds.
  out(goFormat("%d satırdan %d klasör bağlandı, %d satır bağlanamadı\n",
               {static_cast<long long>(rows.value.size()), static_cast<long long>(connected),
                static_cast<long long>(failed)}));
  if (failed > 0) return errorf("%d satır bağlanamadı", static_cast<long long>(failed));
  return {};
}

}  // namespace kavra
