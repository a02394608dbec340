/*
 * Hands the argument vector to run_main and returns its exit status.
 */
#include "cli/entry.hpp"

int main(int argc, char** argv) { return zorv::cli::run_main(argc, argv); }
