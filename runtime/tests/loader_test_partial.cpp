// A library that lacks LoaderTestAnswer, so that binding it must fail.
extern "C" int LoaderTestAdd(int a, int b)
{
    return a + b;
}
