/*
 * Passes the words after the program name to runProgram and returns its result as the exit status.
 */
#include "ventara/Entry.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    return runProgram(std::vector<std::string>(argv + 1, argv + argc));
}
