// GTK is initialised once, on the thread that runs every test.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "these tests need a display (run them under scripts/with-own-display)\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
