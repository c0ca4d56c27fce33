/*
 * Hands the command line to runProgram, whose result becomes the exit status.
 */
#include "app/program_entry.h"

int main(int argc, char** argv) {
    return ravelin::runProgram(argc, argv);
}
