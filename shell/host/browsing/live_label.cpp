/*
 * Makes a label that differs from a plain GtkLabel only in its accessible object. The widget class
 * names the accessible type, and that type's class replaces two ATK methods: one adds attributes
 * to the set, the other sets the role. Both call the parent's method first, so what GTK reports
 * for a label is kept and added to.
 */
#include "live_label.h"

#include <array>
#include <utility>

#include <gtk/gtk-a11y.h>

// GTK 3 gives a widget's accessible its attributes from the accessible's class, so the live
// label is a label whose accessible class adds them.
struct QuoltaLiveLabelAccessible {
  GtkLabelAccessible parent;
};
struct QuoltaLiveLabelAccessibleClass {
  GtkLabelAccessibleClass parent_class;
};
G_DEFINE_TYPE(QuoltaLiveLabelAccessible, quolta_live_label_accessible, GTK_TYPE_LABEL_ACCESSIBLE)

struct QuoltaLiveLabel {
  GtkLabel parent;
};
struct QuoltaLiveLabelClass {
  GtkLabelClass parent_class;
};
G_DEFINE_TYPE(QuoltaLiveLabel, quolta_live_label, GTK_TYPE_LABEL)

namespace {

AtkAttributeSet* live_attributes(AtkObject* object) {
  AtkAttributeSet* attributes =
      ATK_OBJECT_CLASS(quolta_live_label_accessible_parent_class)->get_attributes(object);
  // The names and values screen readers know from the web's live regions.
  constexpr std::array<std::pair<const char*, const char*>, 4> live{
      {{"live", "polite"}, {"container-live", "polite"}, {"atomic", "true"}, {"container-atomic", "true"}}};
  for (const auto& [name, value] : live) {
    // Whoever asked for the set frees it with atk_attribute_set_free, which frees each name and
    // value too, so the literals are copied to the heap.
    auto* attribute = g_new(AtkAttribute, 1);
    attribute->name = g_strdup(name);
    attribute->value = g_strdup(value);
    attributes = g_slist_append(attributes, attribute);
  }
  return attributes;
}

void initialize_live(AtkObject* object, gpointer data) {
  ATK_OBJECT_CLASS(quolta_live_label_accessible_parent_class)->initialize(object, data);
  // Set after the parent's initialize, which gives the object the label role and would overwrite
  // an earlier one.
  atk_object_set_role(object, ATK_ROLE_STATUSBAR);
}

}  // namespace

static void quolta_live_label_accessible_class_init(QuoltaLiveLabelAccessibleClass* klass) {
  ATK_OBJECT_CLASS(klass)->get_attributes = live_attributes;
  ATK_OBJECT_CLASS(klass)->initialize = initialize_live;
}
static void quolta_live_label_accessible_init(QuoltaLiveLabelAccessible*) {}

static void quolta_live_label_class_init(QuoltaLiveLabelClass* klass) {
  // GTK accepts only a type derived from the parent widget's accessible type here, hence the
  // accessible built on GtkLabelAccessible.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), quolta_live_label_accessible_get_type());
}
static void quolta_live_label_init(QuoltaLiveLabel*) {}

namespace quolta::shell {

GtkWidget* live_label_new() { return GTK_WIDGET(g_object_new(quolta_live_label_get_type(), nullptr)); }

}  // namespace quolta::shell
