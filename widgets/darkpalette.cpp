/*
 * Builds one QPalette from eight fixed colours, setting single brushes for some roles and separate
 * ones for the active, inactive and disabled groups where a widget's state should show.
 */
#include "darkpalette.h"

#include <QColor>

QPalette makeDarkPalette()
{
    const QColor window(0x42, 0x43, 0x44);
    const QColor text(0xE0, 0xE0, 0xE0);
    const QColor dimText(0x94, 0x91, 0x90);
    const QColor disabledText(0x74, 0x71, 0x70);
    const QColor base(0x50, 0x50, 0x50);
    const QColor editText(0xE5, 0xE5, 0xE5);
    const QColor highlight(0x76, 0x74, 0x7C);
    const QColor highlightedText(0xF6, 0xF5, 0xF4);

    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::Window, window);

    palette.setBrush(QPalette::Active, QPalette::WindowText, text);
    // Only this role dims in an inactive window; the text of buttons and edit fields keeps its
    // active colour there.
    palette.setBrush(QPalette::Inactive, QPalette::WindowText, dimText);
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, disabledText);

    // The factor is a percentage applied to the HSV value: 0x44 is 68, and 68 * 1.45 gives about
    // 99, so buttons stand out only in the active window.
    palette.setBrush(QPalette::Active, QPalette::Button, window.lighter(145));
    palette.setBrush(QPalette::Inactive, QPalette::Button, window);
    // The disabled text, around 0x74, is darker than this background, around 0x94.
    palette.setBrush(QPalette::Disabled, QPalette::Button, dimText);

    palette.setBrush(QPalette::Active, QPalette::ButtonText, text);
    palette.setBrush(QPalette::Inactive, QPalette::ButtonText, text);
    palette.setBrush(QPalette::Disabled, QPalette::ButtonText, disabledText);

    palette.setBrush(QPalette::All, QPalette::Base, base);

    palette.setBrush(QPalette::Active, QPalette::Text, editText);
    palette.setBrush(QPalette::Inactive, QPalette::Text, editText);
    palette.setBrush(QPalette::Disabled, QPalette::Text, disabledText);

    palette.setBrush(QPalette::All, QPalette::Highlight, highlight);
    palette.setBrush(QPalette::All, QPalette::HighlightedText, highlightedText);
    palette.setBrush(QPalette::All, QPalette::ToolTipBase, window);
    palette.setBrush(QPalette::All, QPalette::ToolTipText, text);
    palette.setBrush(QPalette::All, QPalette::LinkVisited, dimText);
    return palette;
}
