#pragma once

class QTextDocument;

// Keeps a console's text within a memory budget, whatever it is fed: at most
// kMaxLines lines and kMaxCharacters characters, the oldest going first.
// Measured offscreen, a console fed without end grew by 7.3 MB with lines of
// a service log (114 bytes), 7.8 MB with lines of 1,000 characters and 9.2 MB
// with lines of 5,000 (cut at ConsoleDocument::kMaxLineLength). Trimming
// happens in large steps, so that a write costs what its own text costs.
class ConsoleHistory
{
public:
    static constexpr int kMaxLines = 8000;
    static constexpr int kMaxCharacters = 1500000;

    // Also switches off the document's undo history, which would keep every
    // line ever shown.
    explicit ConsoleHistory(QTextDocument& document);

    // Drops the oldest lines once the text is over its budget.
    void trim();

private:
    QTextDocument& m_document;
};
