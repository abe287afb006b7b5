/*
 * Turns the words of the command line into one OvHostOptions and builds the help text.
 * OvHostParseOptions walks argv once, stores plain texts as they come and hands numbers, lists and
 * pairs to the small parsers above it, which answer only true or false. The wording of an error is
 * thus made in one place, the option loop. Parsing stops at the first bad option, so after a false
 * return the options may be half filled and only the error text is of use.
 */
#include "tools/ovhost/ovhost_options.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>

#include "tools/ovhost/ovhost_files.h"

namespace {

// Base 0 lets strtoll choose the base from the prefix: "16" and "0x10" both give 16, while "010"
// is octal and gives 8. The value is compared as 64 bits before the cast, so a number too wide for
// int32_t is refused instead of cut. *out keeps its old value on failure, which leaves the
// option's default in place.
bool parse_int(const std::string& text, int64_t low, int64_t high, int32_t* out) {
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise be taken for one of this number.
  errno = 0;
  char* end = nullptr;
  const long long v = strtoll(text.c_str(), &end, 0);
  // A text with no digits leaves end at its start, so the test for the closing NUL refuses "abc"
  // as well as "12abc".
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Splits at commas and needs every item to be a complete number. The count is tested only at the
// end, so with limits 4 and 5 "1,2,3" fails and "1,2,3,4" passes. An empty item as in "1,,3" fails
// at once. On failure *out may hold the items read before the bad one, so callers use it only
// after true.
bool parse_floats(const std::string& text, size_t min_count, size_t max_count,
                  std::vector<float>* out) {
  out->clear();
  std::stringstream s(text);
  std::string item;
  while (std::getline(s, item, ',')) {
    errno = 0;
    char* end = nullptr;
    const float v = strtof(item.c_str(), &end);
    if (item.empty() || errno != 0 || *end != '\0') return false;
    out->push_back(v);
  }
  return out->size() >= min_count && out->size() <= max_count;
}

// Cuts at the first '=', so the value may hold more of them: "A=B=C" gives "A" and "B=C". "A=" is
// accepted with an empty value, but "=B" has no name and is refused.
bool split_pair(const std::string& text, std::pair<std::string, std::string>* out) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  *out = {text.substr(0, eq), text.substr(eq + 1)};
  return true;
}

// mode,threads[,core mask]: core flags 1 for every set mask bit.
bool parse_policy(const std::string& text, OvRunningPolicy* policy) {
  std::stringstream s(text);
  std::string mode, threads, mask;
  // Mode and thread count must both be there. The mask is read without a test, since a missing
  // third field simply leaves the string empty.
  if (!std::getline(s, mode, ',') || !std::getline(s, threads, ',')) return false;
  std::getline(s, mask, ',');
  *policy = OvRunningPolicy{};
  if (!parse_int(mode, INT32_MIN, INT32_MAX, &policy->nMode) ||
      !parse_int(threads, INT32_MIN, INT32_MAX, &policy->nThreadNum))
    return false;
  // Without a mask the core flags keep the zeros set by the reset of *policy above.
  if (!mask.empty()) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long bits = strtoull(mask.c_str(), &end, 0);
    if (errno != 0 || *end != '\0') return false;
    // Bit i goes to flag i: mask 0x5 is binary 101, so flags 0 and 2 become 1 and the other 62
    // become 0.
    for (int i = 0; i < 64; ++i) policy->byCoreFlag[i] = (bits >> i) & 1u;
  }
  return true;
}

}  // namespace

std::string OvHostUsage(const std::string& log_dir) {
  // The size limits are put in from the same constants the readers are given, so the help follows
  // when a limit changes. An empty log_dir prints a description of the default folder in place of
  // a path.
  return "usage: ovhost --module LIB.so [--module-id N] [--cause N] [--config-dir DIR]\n"
         "  [--param NAME=TEXT]... [--param-file NAME=FILE]... [--image FILE.png]\n"
         "  [--roi-box CX,CY,W,H[,ANGLE]]... [--roi-annulus CX,CY,RIN,ROUT,START,EXTENT]...\n"
         "  [--fixture IX,IY,IA,ISX,ISY,RX,RY,RA,RSX,RSY] [--policy MODE,THREADS[,COREMASK]]\n"
         "  [--repeat N] [--get NAME]... [--list-params] [--save-solution FILE]\n"
         "  [--load-solution FILE] [--out-dir DIR] [--temp-dir DIR]\n"
         "       ovhost --help | -h\n"
         "\n"
         "Runs the module library once (or N times) on the PNG image and prints one JSON\n"
         "object, with the same members for every answer: status, status_hex,\n"
         "status_name, stage, error, last_error, last_error_hex, outputs, runtime, get,\n"
         "params, saved_solution, log_file, log_line and log_level (null where the run\n"
         "did not get that far). The answer is UTF-8: a byte of a name or text that is\n"
         "not part of a UTF-8 character comes back as \\u00XX of the byte.\n"
         "Files ovhost reads must be regular files (a FIFO or device is refused):\n"
         "  --module         a module library\n"
         "  --param-file     the value is the file's bytes, at most " +
         OvHostSizeText(kOvHostMaxParamFileBytes) + "\n"
         "  --image          a PNG file of at most " + OvHostSizeText(kOvHostMaxImageFileBytes) +
         "\n"
         "  --load-solution  a file of --save-solution, at most " +
         OvHostSizeText(kOvHostMaxSolutionBytes) + "; it names the module\n"
         "                   kind that saved it (another kind is refused) and a checksum.\n"
         "                   Without its model (SaveModelDataEnable off) the solution\n"
         "                   keeps the model's path: --param LoadModelPath=FILE gives\n"
         "                   another one\n"
         "  --save-solution  the module's parameters (those of its configuration file\n"
         "                   and every --param and --param-file of the run) and its data\n"
         "  --list-params    the module's parameter list (GetAllParamList): the names of\n"
         "                   its configuration file, so a --config-dir holding\n"
         "                   <module name>Algorithm.xml is needed for more than the\n"
         "                   parameters the module adds itself (FixtureInfo); each with\n"
         "                   its type and its value before this run's parameters;\n"
         "                   without --image nothing is run\n"
         "  --out-dir        image outputs are written there as PNG (grey or RGB at 8\n"
         "                   bits, grey at 16 bits for 2-byte pixels; other layouts as\n"
         "                   .bin); the folder is made when missing. An output that\n"
         "                   cannot be written fails the run, leaving no file\n"
         "  --temp-dir       the modules' temporary folder (made when missing, 0700); it\n"
         "                   must be this user's and writable by no one else\n"
         "Exit status: 0 when the module answered 0 and every output was written, 1\n"
         "when not, 2 for bad arguments. The modules write the reasons of their\n"
         "failures to\n"
         "  " + (log_dir.empty() ? "<three folders above ovhost>/log/Module" : log_dir) +
         "/<library name less lib and .so>.log\n"
         "(shared by every process, error lines only); the last line the module logged\n"
         "in this run, at any level, comes back as log_line and its level as log_level\n"
         "(info, warning, error).\n";
}

// An option given twice follows its kind: single values are overwritten by the later one, while
// --param, --param-file, --get and the two --roi options add an entry each time. --param and
// --param-file share one list, which keeps their order relative to each other.
bool OvHostParseOptions(int argc, char** argv, OvHostOptions* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--help" || opt == "-h") {
      o->help = true;
      // Leaves before the check for --module, so help works alone. Options after it are not looked
      // at, but a bad one before it has already failed.
      return true;
    }
    // Options without a value must be handled above the next test, or they would swallow the
    // following word as their value.
    if (opt == "--list-params") {
      o->list_params = true;
      continue;
    }
    // Runs before the name is known to be valid, so an unknown option at the very end is reported
    // as missing its value.
    if (i + 1 >= argc) {
      *error = "missing value for " + opt;
      return false;
    }
    // Steps i onto the value, and the loop's own ++i then moves to the next option. The word is
    // taken whatever it looks like, even when it starts with "--".
    const std::string v = argv[++i];
    bool ok = true;
    if (opt == "--module") {
      o->module = v;
    } else if (opt == "--module-id") {
      ok = parse_int(v, INT32_MIN, INT32_MAX, &o->module_id);
    } else if (opt == "--cause") {
      ok = parse_int(v, INT32_MIN, INT32_MAX, &o->cause);
    } else if (opt == "--config-dir") {
      o->config_dir = v;
    } else if (opt == "--param") {
      std::pair<std::string, std::string> p;
      ok = split_pair(v, &p);
      if (ok) o->params.push_back(p);
    } else if (opt == "--param-file") {
      std::pair<std::string, std::string> p;
      std::string why;
      if (!split_pair(v, &p)) {
        // A pair that does not split goes to the common message below. A file that cannot be read
        // returns from its own branch, because only there is the reason in why known. On success
        // the file's bytes have replaced its name in p.second.
        ok = false;
      } else if (!OvHostReadFile(p.second, kOvHostMaxParamFileBytes, &p.second, &why)) {
        *error = "bad value for " + opt + ": " + v + ": " + why;
        return false;
      }
      if (ok) o->params.push_back(p);
    } else if (opt == "--image") {
      o->image = v;
    } else if (opt == "--roi-box") {
      std::vector<float> box;
      ok = parse_floats(v, 4, 5, &box);
      if (ok) o->roi_boxes.push_back(box);
    } else if (opt == "--roi-annulus") {
      std::vector<float> a;
      ok = parse_floats(v, 6, 6, &a);
      if (ok) o->roi_annuli.push_back(a);
    } else if (opt == "--fixture") {
      // parse_floats clears the vector first, so a second --fixture replaces the ten numbers and
      // does not add to them.
      ok = parse_floats(v, 10, 10, &o->fixture);
    } else if (opt == "--policy") {
      ok = parse_policy(v, &o->policy);
      o->has_policy = ok;
    } else if (opt == "--repeat") {
      // The lower limit of 1 refuses a count of zero or less.
      ok = parse_int(v, 1, 1000000, &o->repeat);
    } else if (opt == "--get") {
      o->get.push_back(v);
    } else if (opt == "--save-solution") {
      o->save_solution = v;
    } else if (opt == "--load-solution") {
      o->load_solution = v;
    } else if (opt == "--out-dir") {
      o->out_dir = v;
    } else if (opt == "--temp-dir") {
      // The modules take the folder's name up to its first blank.
      ok = !v.empty() && v.find_first_of(" \t\n\r\v\f") == std::string::npos;
      o->temp_dir = v;
    } else {
      *error = "unknown option " + opt;
      return false;
    }
    if (!ok) {
      *error = "bad value for " + opt + ": " + v;
      return false;
    }
  }
  // Tested after the loop so that --module may stand anywhere on the line; an empty value counts
  // as not given.
  if (o->module.empty()) {
    *error = "--module is required";
    return false;
  }
  return true;
}
