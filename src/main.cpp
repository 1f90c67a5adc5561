// Entry: a subcommand runs in the engine; anything else starts the tray application.
#include "app/cli.h"

int main(int argc, char** argv) { return qv::app::main_entry(argc, argv); }
