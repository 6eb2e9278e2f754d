/*
 * Carries out the controller's text operations on a GTK text view and its buffer. Plain output is
 * appended without a tag and takes the font set through CSS, while rich text is inserted run by
 * run with a tag for its style. Tags come from a cache that lives as long as the adapter, so
 * loading another text reuses them.
 */
#include "uninstaller/gtk/gtk_text_view.h"

#include <string>

namespace uninstaller {

GtkTextViewAdapter::GtkTextViewAdapter(Gtk::TextView& view)
    : view_(view), buffer_(view.get_buffer()) {}

void GtkTextViewAdapter::setEditable(bool editable) { view_.set_editable(editable); }

void GtkTextViewAdapter::selectAll() { buffer_->select_range(buffer_->begin(), buffer_->end()); }

// The first argument makes this an interactive deletion, which respects editability; the second is
// the editability of text that no tag decides.
void GtkTextViewAdapter::deleteSelection() { buffer_->erase_selection(true, view_.get_editable()); }

// At the end, not at the cursor: the window handles clicks while a script
// runs, and a click into the view must not move where its output goes.
void GtkTextViewAdapter::insertText(std::string_view text) {
  // A string_view need not end in a NUL, so the text is passed as a range.
  const char* begin = text.data();
  buffer_->insert(buffer_->end(), begin, begin + text.size());
}

void GtkTextViewAdapter::scrollToTop() {
  buffer_->place_cursor(buffer_->begin());
  if (auto adjustment = view_.get_vadjustment()) adjustment->set_value(adjustment->get_lower());
  if (auto adjustment = view_.get_hadjustment()) adjustment->set_value(adjustment->get_lower());
}

Glib::RefPtr<Gtk::TextTag> GtkTextViewAdapter::tagFor(const TextStyle& style) {
  const auto key = std::make_tuple(style.bold, style.italic, style.underline, style.half_points);
  // A reference into the map: a new style creates an empty entry here, and the assignment below
  // fills it.
  auto& tag = style_tags_[key];
  if (!tag) {
    tag = buffer_->create_tag();
    if (style.bold) tag->property_weight() = Pango::WEIGHT_BOLD;
    if (style.italic) tag->property_style() = Pango::STYLE_ITALIC;
    if (style.underline) tag->property_underline() = Pango::UNDERLINE_SINGLE;
    // 25 half points give 12.5 points. For 0 the property stays unset and the view's own size
    // applies.
    if (style.half_points > 0) tag->property_size_points() = style.half_points / 2.0;
  }
  return tag;
}

void GtkTextViewAdapter::setRichText(const RichText& text) {
  // Works on the buffer directly, so the old text goes even if the view is not editable.
  buffer_->set_text("");
  for (const auto& run : text.runs)
    buffer_->insert_with_tag(buffer_->end(), run.text, tagFor(run.style));
  buffer_->place_cursor(buffer_->begin());
}

void GtkTextViewAdapter::setUserFontOfSize(double points) {
  // The provider is attached once; later calls only replace its rules, so providers do not pile up
  // on the view.
  if (!font_css_) {
    font_css_ = Gtk::CssProvider::create();
    view_.get_style_context()->add_provider(font_css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  font_css_->load_from_data("textview { font-size: " + std::to_string(points) + "pt; }");
}

}  // namespace uninstaller
