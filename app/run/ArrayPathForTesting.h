#pragma once
// For tests only: makes the program's uniform fill write its points from the node's array, as
// every other fill does, instead of streaming them to the file as they are made, so that a
// test can compare the two files. Not an option of the program.

namespace meshfill::testing {

// Whether the next runs take the array path; off unless a test turns it on.
void forceUniformArrayPath(bool force);
bool uniformArrayPathForced();

}  // namespace meshfill::testing
