// bundle-app: everything it shows and does comes from its bundle, through NSApplicationMain.

#include <AppKit/AppKit.h>

int main(int argc, char** argv) {
    return NSApplicationMain(argc, argv);
}
