// Entry: a subcommand runs in the engine; anything else starts the tray application.
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/gui/startup.h"
#include "ocr/ocr.h"

int main(int argc, char** argv) {
  qv::ocr::turn_off_runtime_telemetry();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto status = qv::app::run_entry(args)) return *status;
  // Zero once the loop ends; a start-up that had to stop reports failure.
  return qv::app::gui::run(argc > 0 ? argv[0] : "quorvane", qv::app::wants_settings(args));
}
