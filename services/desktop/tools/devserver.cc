// Placeholder until the development server lands.
int main() { return 0; }
