/*
 * Runs the application; the process exits with 0 when run returns.
 */
#include "app/run.hpp"

int main() { zentrovask::app::run(); }
