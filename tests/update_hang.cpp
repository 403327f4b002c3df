// A bundle executable for the update end-to-end tests that starts and never
// answers: it neither takes the lock nor writes a marker, and waits for ever.

#include <unistd.h>

int main()
{
    while (true)
        ::pause();
}
