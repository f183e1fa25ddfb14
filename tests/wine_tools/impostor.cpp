// A program that is not the client binary: it says nothing and ends at once. The suite renames
// it over a verified binary to see which of the two a launch starts.
int main() { return 0; }
