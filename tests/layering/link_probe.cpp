// Linked with one layer's whole archive and the layers that layer names: every
// symbol the layer uses must come from those, or this program does not link.
int main() {
  return 0;
}
