// agc with a crash injected in its tables, for the Windows tests of the
// crash report: `agc-crash one` makes the conversion of DB_Fish write where
// nothing is mapped, `agc-crash every` every table's, so that the workers
// fault at once. (agc itself takes no arguments and has no such seam set.)
#include <string>
#include <string_view>

#include "converter/run.h"
#include "xlsx/seams.h"

namespace {

// Read at run time, so that the compiler keeps the write through it.
volatile int* volatile nowhere = nullptr;

void access_violation() { *nowhere = 1; }

}  // namespace

int main(int argc, char** argv) {
  const std::string_view how = argc > 1 ? argv[1] : "";
  if (how == "one") {
    xlsx::seams::on_workbook_read = +[](const std::string& path) {
      if (path.ends_with("DB_Fish.xlsx")) access_violation();
    };
  } else if (how == "every") {
    xlsx::seams::on_workbook_read = +[](const std::string&) { access_violation(); };
  }
  return agc::run_program(agc::default_input_dir());
}
