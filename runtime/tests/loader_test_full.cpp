// A library with every function that the loader tests bind.
extern "C" int LoaderTestAdd(int a, int b)
{
    return a + b;
}

extern "C" int LoaderTestAnswer()
{
    return 42;
}
