/*
 * Works out the environment a systemd service would start with, from the text of its unit and
 * drop-ins and from the environment files they name. readUnitSettings joins the lines, picks the
 * [Service] settings, splits list values into words and expands specifiers. readEnvironmentFile
 * parses one file's text with a state machine of its own, since quotes and backslashes follow
 * other rules there; validName and assign serve both parsers. serviceEnvironment then layers the
 * results and takes out the unset names. No state outlives a call, and files are reached through
 * the caller's SettingsFiles.
 */
#include "app/ServiceUnit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace xydist {

namespace {

// "\r" counts as whitespace, so trimming also takes the carriage return off a line that ends in
// "\r\n".
constexpr const char* whitespace = " \t\n\r";

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(whitespace);
  // Text of nothing but whitespace has to leave here, as the length below needs a last character
  // to keep. For " ab " first is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(whitespace) - first + 1);
}

// strchr also finds the NUL that ends the list, so without the second test a NUL in the text would
// pass as whitespace.
bool isSpace(char c) { return std::strchr(whitespace, c) != nullptr && c != '\0'; }

// A variable's name as systemd takes it: letters, digits and "_", not
// beginning with a digit.
bool validName(const std::string& name) {
  // The empty name, as "=x" would give, must fail here: the loop below has nothing to object to in
  // it.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    // Plain ASCII ranges: the locale has no say, and bytes above 127 are refused whether char is
    // signed or not.
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

// Keeps one entry per name. A repeated name gets its new value in its old place, so A=1, B=2, A=3
// leaves A=3, B=2 in that order.
void assign(Assignments& assignments, const std::string& name, const std::string& value) {
  for (auto& [known, old] : assignments) {
    if (known == name) {
      old = value;
      return;
    }
  }
  assignments.emplace_back(name, value);
}

// -1 marks a character that is no hex digit; callers must test for it before they calculate with
// the result.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A unit name's escapes undone: "-" is "/", "\xNN" the byte NN.
std::string unescapedName(const std::string& name) {
  std::string text;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A real "-" in the name is written \x2d, so a bare one stands for a slash: "pts-3" gives
    // "pts/3", "a\x2db" gives "a-b".
    if (name[i] == '-') {
      text += '/';
    } else if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hexDigit(name[i + 2]) >= 0 &&
               hexDigit(name[i + 3]) >= 0) {
      text += static_cast<char>(hexDigit(name[i + 2]) * 16 + hexDigit(name[i + 3]));
      // Leaves i on the second hex digit; the loop's own ++i then steps past the escape.
      i += 3;
    } else {
      // A backslash whose \xNN is cut short or has a wrong digit also ends up here and is copied
      // as it stands.
      text += name[i];
    }
  }
  return text;
}

// The unit's specifiers (%i, %H, ...) expanded; nothing for one it does not
// know, which makes systemd pass over the setting.
std::optional<std::string> expanded(const std::string& text, const ServiceInstance& unit) {
  const std::string name = unit.unitName();
  const std::string prefix = "xydist";
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      result += text[i];
      continue;
    }
    // Moves on to the specifier's letter. A "%" at the very end has none, and the whole text is
    // refused.
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '%': result += '%'; break;
      case 'i': result += unit.instance; break;
      case 'I': result += unescapedName(unit.instance); break;
      case 'n': result += name; break;
      case 'N': result += name.substr(0, name.size() - std::strlen(".service")); break;
      case 'p': case 'j': result += prefix; break;
      case 'P': case 'J': result += unescapedName(prefix); break;
      case 'f': result += "/" + unescapedName(unit.instance); break;
      case 'H': result += unit.hostName; break;
      // Without a dot find gives npos and substr keeps the whole name; "bench-3.lab" would become
      // "bench-3".
      case 'l': result += unit.hostName.substr(0, unit.hostName.find('.')); break;
      case 't': result += "/run"; break;
      case 'S': result += "/var/lib"; break;
      case 'C': result += "/var/cache"; break;
      case 'L': result += "/var/log"; break;
      case 'E': result += "/etc"; break;
      case 'T': result += "/tmp"; break;
      case 'V': result += "/var/tmp"; break;
      default: return std::nullopt;
    }
  }
  return result;
}

// Writes a code point as one to four bytes: the first tells the length, each further one carries
// six bits under 0x80. 0xE9 takes the second branch: 0xC0 | 3 is 0xC3, 0x80 | 0x29 is 0xA9. There
// is no upper check here; unescapeOne refuses anything over 0x10FFFF before it calls.
void appendUtf8(std::string& text, unsigned long code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// One C escape after a backslash at text[i]; moves i to its last character.
// False for an escape systemd does not know, or one that gives a NUL.
bool unescapeOne(const std::string& text, std::size_t& i, std::string& out) {
  // A value that ends in a backslash fails here, before text[i] is read. On every failing path out
  // is left as it was.
  if (++i >= text.size()) return false;
  const char c = text[i];
  switch (c) {
    case 'a': out += '\a'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'v': out += '\v'; return true;
    case 's': out += ' '; return true;
    case '\\': case '"': case '\'': out += c; return true;
    case 'x': case 'u': case 'U': {
      const std::size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      // i stands on the letter and the last digit at i + digits, which must lie inside the text.
      if (i + digits >= text.size()) return false;
      unsigned long code = 0;
      for (std::size_t d = 1; d <= digits; ++d) {
        const int value = hexDigit(text[i + d]);
        if (value < 0) return false;
        code = code * 16 + static_cast<unsigned long>(value);
      }
      // Eight digits after \U can reach 0xFFFFFFFF, more than the four bytes of appendUtf8 can
      // carry, hence the upper bound.
      if (code == 0 || code > 0x10FFFF) return false;
      i += digits;
      if (c == 'x') {
        out += static_cast<char>(code);
      } else {
        appendUtf8(out, code);
      }
      return true;
    }
    default:
      break;
  }
  if (c >= '0' && c <= '7') {
    // An octal escape has exactly three digits, the first at i itself. "\101" is 1 * 64 + 0 * 8 +
    // 1 = 65, an "A".
    if (i + 2 >= text.size()) return false;
    unsigned code = 0;
    for (std::size_t d = 0; d < 3; ++d) {
      const char digit = text[i + d];
      if (digit < '0' || digit > '7') return false;
      code = code * 8 + static_cast<unsigned>(digit - '0');
    }
    // Three octal digits go up to 511, which is more than a byte: \377 is 255 and passes, \400 is
    // 256 and fails.
    if (code == 0 || code > 255) return false;
    i += 2;
    out += static_cast<char>(code);
    return true;
  }
  return false;
}

// A setting's value split into words as systemd splits a list: at
// whitespace, quotes removed, C escapes undone. Nothing when the syntax is
// wrong; the words before the fault are kept, as systemd keeps them.
std::vector<std::string> words(const std::string& value, bool& wrong) {
  std::vector<std::string> list;
  wrong = false;
  std::size_t i = 0;
  while (true) {
    while (i < value.size() && isSpace(value[i])) ++i;
    if (i >= value.size()) return list;
    std::string word;
    char quote = 0;
    for (; i < value.size(); ++i) {
      const char c = value[i];
      // Comes before the quote test, so escapes are undone inside single quotes too, unlike in
      // readEnvironmentFile. unescapeOne leaves i on the escape's last character, and the loop
      // goes on from there.
      if (c == '\\') {
        if (!unescapeOne(value, i, word)) {
          wrong = true;
          return list;
        }
      } else if (quote != 0) {
        if (c == quote) {
          quote = 0;
        } else {
          word += c;
        }
      } else if (c == '"' || c == '\'') {
        // An opening quote does not begin a new word, so the text around it is joined: a"b c"d is
        // the one word "ab cd".
        quote = c;
      } else if (isSpace(c)) {
        break;
      } else {
        word += c;
      }
    }
    // The value ended inside a quote, so the word begun is dropped; only finished words are in the
    // list.
    if (quote != 0) {
      wrong = true;
      return list;
    }
    // A pair of quotes with nothing between them arrives here as an empty word and is kept.
    list.push_back(word);
  }
}

// The unit's lines: continuations joined (the backslash becomes a space,
// comment lines inside them are passed over), comments and blank lines left out.
std::vector<std::string> logicalLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  std::string pending;
  bool continued = false;
  while (std::getline(in, line)) {
    const std::string bare = trimmed(line);
    // Leaves pending and continued untouched, so a comment between two continued lines does not
    // end the setting. A backslash at the comment's own end has no effect.
    if (!bare.empty() && (bare[0] == '#' || bare[0] == ';')) continue;
    if (!continued && bare.empty()) continue;
    // A continued line is taken untrimmed, because the whitespace it begins with may lie inside a
    // quoted value.
    std::string part = continued ? line : bare;
    // An untrimmed line may still end in "\r", which would hide a backslash before it from the
    // next test.
    if (!part.empty() && part.back() == '\r') part.pop_back();
    if (!part.empty() && part.back() == '\\') {
      part.back() = ' ';
      pending += part;
      continued = true;
      continue;
    }
    pending += part;
    lines.push_back(trimmed(pending));
    pending.clear();
    continued = false;
  }
  // The text may end right after a continuation; what was gathered until then still counts as a
  // line.
  if (continued && !trimmed(pending).empty()) lines.push_back(trimmed(pending));
  return lines;
}

}  // namespace

// Goes through the lines in order, so the drop-ins must follow the unit in unitText to override
// it. A refused setting or word is noted in ignored and leaves earlier values alone; a key that is
// not handled here is skipped without a note.
UnitSettings readUnitSettings(const std::string& unitText, const ServiceInstance& instance) {
  UnitSettings settings;
  std::string section;
  auto ignore = [&settings](const std::string& key, const std::string& value, const std::string& why) {
    settings.ignored.push_back(key + "=" + value + ": " + why);
  };
  for (const std::string& line : logicalLines(unitText)) {
    if (line.front() == '[') {
      // For "[Service]", 9 characters, substr(1, 7) gives "Service". A header without its "]"
      // empties the section, so the lines after it are skipped up to the next header.
      section = line.back() == ']' ? line.substr(1, line.size() - 2) : std::string();
      continue;
    }
    // The first "=" divides key and value, so Environment=TERM=linux has the value "TERM=linux".
    const auto equals = line.find('=');
    if (section != "Service" || equals == std::string::npos) continue;
    const std::string key = trimmed(line.substr(0, equals));
    const std::string value = trimmed(line.substr(equals + 1));

    if (key == "User" || key == "Group" || key == "TTYPath") {
      const std::optional<std::string> name = expanded(value, instance);
      // An empty value expands to empty text, not to nullopt, so "User=" in a drop-in takes back
      // an earlier name.
      if (!name) {
        ignore(key, value, "a specifier systemd does not know");
        continue;
      }
      (key == "User" ? settings.user : key == "Group" ? settings.group : settings.ttyPath) = *name;
    } else if (key == "StateDirectoryMode") {
      char* end = nullptr;
      // Read as octal: "0750" is 7 * 64 + 5 * 8 = 488. end must reach the value's end, which
      // refuses "0790" at its 9, and a number too large for the type comes back as ULONG_MAX, over
      // the limit.
      const unsigned long mode = std::strtoul(value.c_str(), &end, 8);
      if (value.empty() || *end != '\0' || mode > 07777) {
        ignore(key, value, "not a mode");
        continue;
      }
      settings.stateDirectoryMode = static_cast<unsigned>(mode);
    } else if (key == "EnvironmentFile") {
      if (value.empty()) {
        settings.environmentFiles.clear();
        continue;
      }
      std::optional<std::string> path = expanded(value, instance);
      if (!path) {
        ignore(key, value, "a specifier systemd does not know");
        continue;
      }
      // The "-" has to go before the test for an absolute path. With tty2,
      // "-/etc/default/xydist-%i" becomes "/etc/default/xydist-tty2" with optional set.
      const bool optional = path->front() == '-';
      if (optional) path->erase(0, 1);
      if (path->empty() || path->front() != '/') {
        ignore(key, value, "not an absolute path");
        continue;
      }
      settings.environmentFiles.push_back({*path, optional});
    } else if (key == "Environment" || key == "UnsetEnvironment" || key == "SupplementaryGroups" ||
               key == "StateDirectory") {
      if (value.empty()) {
        if (key == "Environment") settings.environment.clear();
        if (key == "UnsetEnvironment") settings.unsetEnvironment.clear();
        if (key == "SupplementaryGroups") settings.supplementaryGroups.clear();
        if (key == "StateDirectory") settings.stateDirectories.clear();
        continue;
      }
      bool wrong = false;
      // Splitting comes before expansion, so whitespace that a specifier brings in cannot divide a
      // word. wrong is already set when the loop begins but is looked at after it, so the words
      // ahead of a fault take effect.
      for (const std::string& word : words(value, wrong)) {
        const std::optional<std::string> text = expanded(word, instance);
        if (!text) {
          ignore(key, word, "a specifier systemd does not know");
          continue;
        }
        if (key == "SupplementaryGroups") {
          settings.supplementaryGroups.push_back(*text);
          continue;
        }
        if (key == "StateDirectory") {
          // A folder under /var/lib, with an optional ":" and a link's name after it.
          const std::string folder = text->substr(0, text->find(':'));
          // ".." is refused anywhere in the name, so "a..b" fails as well as "../a".
          if (folder.empty() || folder.front() == '/' || folder.find("..") != std::string::npos) {
            ignore(key, *text, "not a relative folder name");
          } else {
            settings.stateDirectories.push_back("/var/lib/" + folder);
          }
          continue;
        }
        const auto sign = text->find('=');
        const std::string name = text->substr(0, sign);
        // UnsetEnvironment may give a bare name; sign is then npos and name is the whole word.
        if (!validName(name) || (key == "Environment" && sign == std::string::npos)) {
          ignore(key, *text, "not a valid assignment");
          continue;
        }
        if (key == "Environment") {
          assign(settings.environment, name, text->substr(sign + 1));
        } else {
          // Stored whole, as "NAME" or "NAME=value"; serviceEnvironment tells the two apart.
          settings.unsetEnvironment.push_back(*text);
        }
      }
      if (wrong) ignore(key, value, "a quote or backslash systemd cannot read; the rest of the line is passed over");
    }
  }
  return settings;
}

// Takes one character at a time: preKey and key gather the name, the value states the value, and
// push stores the pair when its line ends. keyEnd and valueEnd mark where a run of whitespace
// began and are npos while there is none, so inner blanks stay and trailing ones can be cut at the
// end.
Assignments readEnvironmentFile(const std::string& text) {
  enum class State { preKey, key, preValue, value, valueEscape, singleQuoted, doubleQuoted, doubleQuotedEscape,
                     comment, commentEscape };
  Assignments assignments;
  State state = State::preKey;
  std::string key;
  std::string value;
  std::size_t keyEnd = std::string::npos;    // where the key's trailing whitespace begins
  std::size_t valueEnd = std::string::npos;  // where the value's trailing whitespace begins
  auto isNewline = [](char c) { return c == '\n' || c == '\r'; };
  // The cut must come before the name check: "A  " with keyEnd 1 is valid only as "A". Everything
  // is reset even for a refused name, or the next line would add to it.
  auto push = [&] {
    if (keyEnd != std::string::npos) key.resize(keyEnd);
    // An assignment whose name systemd cannot take is passed over.
    if (validName(key)) assign(assignments, key, value);
    key.clear();
    value.clear();
    keyEnd = std::string::npos;
    valueEnd = std::string::npos;
  };
  for (const char c : text) {
    switch (state) {
      case State::preKey:
        if (c == '#' || c == ';') {
          state = State::comment;
        } else if (!isSpace(c)) {
          state = State::key;
          key += c;
        }
        break;
      case State::key:
        if (isNewline(c)) {
          // A line without "=" is passed over.
          state = State::preKey;
          key.clear();
          keyEnd = std::string::npos;
        } else if (c == '=') {
          state = State::preValue;
          valueEnd = std::string::npos;
        } else {
          // In "A B=1" the blank sets keyEnd and the B clears it again, so the key stays "A B" and
          // push refuses it.
          if (!isSpace(c)) {
            keyEnd = std::string::npos;
          } else if (keyEnd == std::string::npos) {
            keyEnd = key.size();
          }
          key += c;
        }
        break;
      case State::preValue:
        // Nothing unquoted has begun, so the value is empty or came from quotes. Blanks skipped in
        // this state never entered it, and there is nothing to cut.
        if (isNewline(c)) {
          state = State::preKey;
          push();
        } else if (c == '\'') {
          state = State::singleQuoted;
        } else if (c == '"') {
          state = State::doubleQuoted;
        } else if (c == '\\') {
          state = State::valueEscape;
        } else if (!isSpace(c)) {
          state = State::value;
          value += c;
        }
        break;
      case State::value:
        if (isNewline(c)) {
          state = State::preKey;
          if (valueEnd != std::string::npos) value.resize(valueEnd);
          push();
        } else if (c == '\\') {
          state = State::valueEscape;
          // The escaped character will belong to the value, so blanks before it are no longer
          // trailing ones.
          valueEnd = std::string::npos;
        } else {
          if (!isSpace(c)) {
            valueEnd = std::string::npos;
          } else if (valueEnd == std::string::npos) {
            // For "x y  " the first blank sets 1, the y clears it and the next blank sets 3;
            // resize(3) leaves "x y".
            valueEnd = value.size();
          }
          value += c;
        }
        break;
      case State::valueEscape:
        // A backslash keeps the next character as it is; before a newline it
        // joins the lines.
        state = State::value;
        if (c != '\n') value += c;
        break;
      case State::singleQuoted:
        if (c == '\'') {
          // Back to preValue, not value, so another quoted part may follow and blanks between the
          // parts are dropped. Once unquoted text begins, quotes are ordinary characters: "x" 'y'z
          // 'w' gives xyz 'w'.
          state = State::preValue;
        } else {
          value += c;
        }
        break;
      case State::doubleQuoted:
        if (c == '"') {
          state = State::preValue;
        } else if (c == '\\') {
          state = State::doubleQuotedEscape;
        } else {
          value += c;
        }
        break;
      case State::doubleQuotedEscape:
        // As in a shell's double quotes: \" \\ \` \$ are the character, a
        // backslash before a newline joins the lines, any other stays.
        state = State::doubleQuoted;
        if (c == '"' || c == '\\' || c == '`' || c == '$') {
          value += c;
        } else if (c != '\n') {
          value += '\\';
          value += c;
        }
        break;
      case State::comment:
        if (c == '\\') {
          state = State::commentEscape;
        } else if (isNewline(c)) {
          state = State::preKey;
        }
        break;
      case State::commentEscape:
        // Whatever follows the backslash is swallowed, a newline too, so a comment that ends in a
        // backslash runs on through the next line.
        state = State::comment;
        break;
    }
  }
  // The text may end without a newline, so an open value is stored here, even one whose quote was
  // not closed. A key without "=" and a comment leave nothing to store.
  switch (state) {
    case State::value:
      if (valueEnd != std::string::npos) value.resize(valueEnd);
      push();
      break;
    case State::preValue:
    case State::valueEscape:
    case State::singleQuoted:
    case State::doubleQuoted:
    case State::doubleQuotedEscape:
      push();
      break;
    default:
      break;
  }
  return assignments;
}

// variables is a map, so each layer simply writes over the one before. It is filled even when a
// required file cannot be read, so a caller has to look at failure before using it.
ServiceEnvironment serviceEnvironment(const UnitSettings& settings, const SettingsFiles& files) {
  ServiceEnvironment result;
  for (const auto& [name, value] : settings.environment) result.variables[name] = value;
  for (const UnitSettings::EnvironmentFile& file : settings.environmentFiles) {
    int error = 0;
    const std::optional<std::string> text = files.read(file.path, error);
    if (!text) {
      // systemd passes over an optional file it cannot read, for any cause.
      if (file.optional) {
        result.filesPassedOver.push_back({file.path, error});
        continue;
      }
      result.failure = file.path + ": " + std::strerror(error);
      continue;
    }
    result.filesRead.push_back(file.path);
    for (const auto& [name, value] : readEnvironmentFile(*text)) result.variables[name] = value;
  }
  for (const std::string& unset : settings.unsetEnvironment) {
    // With a value given, the variable goes only if it holds exactly that value: "C=4" leaves C=3
    // in place. A name that is not set removes nothing.
    const auto sign = unset.find('=');
    if (sign == std::string::npos) {
      result.variables.erase(unset);
      continue;
    }
    const auto found = result.variables.find(unset.substr(0, sign));
    if (found != result.variables.end() && found->second == unset.substr(sign + 1)) result.variables.erase(found);
  }
  return result;
}

}  // namespace xydist
