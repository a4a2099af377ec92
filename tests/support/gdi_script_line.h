// One line of a GDI script, as both the Windows probe and our own GDI read
// it: an operation and its whole numbers ("load ID FILE" takes a file name
// after its number); a blank line or a '#' is a comment. "result OP ..."
// makes the call and records what it returned, as one pixel of the output
// (1 or 0), instead of ending the script when it fails. Plain C++, built for
// Windows and natively.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace gdi_script {

struct Line {
  std::string op;  // empty for a comment or a blank line
  std::vector<long> n;
  std::string file;
  bool recorded = false;  // "result OP ...": the call's result is output
};

inline Line ReadLine(const std::string& text) {
  Line line;
  std::istringstream in(text);
  if (!(in >> line.op) || line.op[0] == '#') {
    line.op.clear();
    return line;
  }
  if (line.op == "result") {
    line.recorded = true;
    if (!(in >> line.op)) {
      line.op = "result";  // understood by no one
    }
  }
  if (line.op == "load") {
    long id = 0;
    in >> id >> line.file;
    line.n.push_back(id);
  } else {
    for (long v; in >> v;) {
      line.n.push_back(v);
    }
  }
  return line;
}

}  // namespace gdi_script
