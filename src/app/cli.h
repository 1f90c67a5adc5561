#pragma once
// Process entry: subcommand dispatch or the graphical application.

namespace qv::app {

int main_entry(int argc, char** argv);

}  // namespace qv::app
