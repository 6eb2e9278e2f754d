// Lookups, edits and copies of the XML tree.
#include <gtest/gtest.h>

#include <string>

#include "mxf/xml/xml_document.h"
#include "mxf/xml/xml_node.h"
#include "mxf/xml/xml_options.h"

namespace {

// Lookups, moves, removals and copies are checked on small trees by comparing node pointers and
// the text GetXML gives with this one-line record, so a lost child, a wrong order or a leftover
// attribute shows up as a string difference. Many tests start from their own SmallTree, so an edit
// in one can't reach another, and this constant is all they share. The last two tests chain about
// 100000 levels, where work that recursed once per level could exhaust the stack.
constexpr XMLWriteOptions kTreeOneLine{0, 1, '"', &xml_default_entities, 0};

// A(B(C), D) below a document.
struct SmallTree {
  // Without later edits this writes as <A><B><C/></B><D/></A>. The tree owns the nodes and the
  // pointers only borrow them, so a pointer must not be used after an edit that destroys its node.
  SmallTree() {
    a = document.AddChild("A", "");
    b = a->AddChild("B", "");
    c = b->AddChild("C", "");
    d = a->AddChild("D", "");
  }
  CXMLDocument document;
  CXMLNode* a;
  CXMLNode* b;
  CXMLNode* c;
  CXMLNode* d;
};

TEST(XMLTree, NewNodeIsAnEmptyElement) {
  CXMLNode node;
  EXPECT_EQ(node.GetType(), XML_NODE_ELEMENT);
  EXPECT_TRUE(node.GetName().empty());
  EXPECT_TRUE(node.GetValue().empty());
  EXPECT_EQ(node.GetParent(), nullptr);
  EXPECT_EQ(node.GetDocument(), nullptr);
  CXMLDocument document;
  EXPECT_EQ(document.GetType(), XML_NODE_DOCUMENT);
  // A document counts as its own document, while the lone node above has none.
  EXPECT_EQ(document.GetDocument(), &document);
}

TEST(XMLTree, FindDescendantIsDepthFirstPreOrder) {
  SmallTree t;
  // Two nodes share the name, with c one level below d. A search by level would return d; going
  // down through b first returns c.
  t.c->SetName("X");
  t.d->SetName("X");
  EXPECT_EQ(t.a->FindDescendant("X"), t.c);
  EXPECT_EQ(t.a->FindDescendant("A"), nullptr);  // never the node itself
  EXPECT_EQ(t.document.FindDescendant("A"), t.a);
  // A null name matches nothing, unlike the empty string in the next test.
  EXPECT_EQ(t.a->FindDescendant(nullptr), nullptr);
}

TEST(XMLTree, LookupsMatchNamePrefixes) {
  CXMLNode node("n", "");
  CXMLNode* first = node.AddChild("Title", "");
  CXMLNode* longer = node.AddChild("TitleAlias", "");
  first->AddChild("Deep", "");
  // Both names start with "Title", so the order of the children decides: first is returned because
  // it was added first.
  EXPECT_EQ(node.FindChild("Title"), first);
  EXPECT_EQ(node.FindChild("TitleA"), longer);
  // The empty string is a prefix of any name, so the first child matches.
  EXPECT_EQ(node.FindChild(""), first);
  EXPECT_EQ(node.FindChild("Titles"), nullptr);
  EXPECT_EQ(node.FindChild("Deep"), nullptr);  // direct children only
  EXPECT_EQ(node.GetChildrenByName("Title"), (std::vector<CXMLNode*>{first, longer}));
  EXPECT_EQ(node.GetChildren(), (std::vector<CXMLNode*>{first, longer}));
  EXPECT_EQ(node.FindChildSlot(longer), 1u);
  CXMLNode stranger;
  // A node that is not a child gives the child count, here 2, so a slot must be compared with the
  // count before it is used as an index.
  EXPECT_EQ(node.FindChildSlot(&stranger), 2u);
}

TEST(XMLTree, DuplicateAttributesAreKept) {
  CXMLNode node("n", "");
  CXMLAttribute* first = node.AddAttribute("k", "1");
  CXMLAttribute* second = node.AddAttribute("k", "2");
  EXPECT_EQ(node.FindAttribute("k"), first);
  EXPECT_EQ(node.GetAttributesByName("k"), (std::vector<CXMLAttribute*>{first, second}));
  EXPECT_EQ(node.FindAttributeSlot(second), 1u);
  EXPECT_EQ(first->GetParent(), &node);
  // Removal goes by pointer, not by name, so the second "k" stays and becomes the one that
  // FindAttribute returns.
  EXPECT_EQ(node.RemoveAttribute(first), 1);
  EXPECT_EQ(node.FindAttribute("k"), second);
  CXMLAttribute stranger("k", "3");
  // The stranger has the same name as the attribute left in the node, but it is another object, so
  // nothing is removed.
  EXPECT_EQ(node.RemoveAttribute(&stranger), 0);
}

TEST(XMLTree, RemoveChildOfAnotherParentChangesNothing) {
  SmallTree t;
  SmallTree other;
  const std::string before = t.document.GetXML(&kTreeOneLine);
  // other.b has the same name and shape as t.b; only its address tells that it belongs elsewhere.
  EXPECT_EQ(t.a->RemoveChild(other.b), 0);
  EXPECT_EQ(t.a->RemoveChild(t.c), 0);  // a grandchild is not a child
  EXPECT_EQ(t.document.GetXML(&kTreeOneLine), before);
  EXPECT_EQ(other.a->GetChildCount(), 2u);
  EXPECT_EQ(t.a->RemoveChild(t.b), 1);
  // C goes together with B, as the whole subtree leaves the tree.
  EXPECT_EQ(t.document.GetXML(&kTreeOneLine), "<A><D/></A>");
}

TEST(XMLTree, ClearKeepsNameValueAndPlace) {
  SmallTree t;
  t.a->SetValue("v");
  t.a->AddAttribute("k", "1");
  t.a->Clear();
  EXPECT_EQ(t.a->GetName(), "A");
  EXPECT_EQ(t.a->GetValue(), "v");
  EXPECT_EQ(t.a->GetParent(), &t.document);
  EXPECT_EQ(t.a->GetChildCount(), 0u);
  EXPECT_EQ(t.a->GetAttributeCount(), 0u);
}

TEST(XMLTree, AppendChildSetsParentAndDocumentOfTheWholeSubtree) {
  SmallTree t;
  // AppendChild takes ownership of the node, so the test has no delete for it.
  auto* loose = new CXMLNode("L", "");
  CXMLNode* inner = loose->AddChild("M", "");
  EXPECT_EQ(inner->GetDocument(), nullptr);
  EXPECT_EQ(t.d->AppendChild(loose), loose);
  EXPECT_EQ(loose->GetParent(), t.d);
  EXPECT_EQ(loose->GetDocument(), &t.document);
  // inner was added while loose had no document, so its answer has to change along with that of
  // loose.
  EXPECT_EQ(inner->GetDocument(), &t.document);
}

TEST(XMLTree, AppendChildMovesANodeThatHasAParent) {
  SmallTree t;
  EXPECT_EQ(t.d->AppendChild(t.b), t.b);
  EXPECT_EQ(t.b->GetParent(), t.d);
  // B leaves A and takes C with it. It appears once in the text, so the move leaves no second link
  // behind.
  EXPECT_EQ(t.document.GetXML(&kTreeOneLine), "<A><D><B><C/></B></D></A>");
  // Appending again to the same parent moves it to the end.
  t.a->AddChild("E", "");
  EXPECT_EQ(t.a->AppendChild(t.d), t.d);
  EXPECT_EQ(t.document.GetXML(&kTreeOneLine), "<A><E/><D><B><C/></B></D></A>");
}

TEST(XMLTree, AppendChildRefusesCycles) {
  SmallTree t;
  const std::string before = t.document.GetXML(&kTreeOneLine);
  // Putting A below its own grandchild would close a loop that the document no longer reaches. A
  // node counts as its own ancestor here, so appending it to itself is refused as well.
  EXPECT_EQ(t.c->AppendChild(t.a), nullptr);
  EXPECT_EQ(t.c->AppendChild(t.c), nullptr);
  EXPECT_EQ(t.b->AppendChild(t.b), nullptr);
  EXPECT_EQ(t.b->AppendChild(nullptr), nullptr);
  // The refusal has to come before the node is unlinked from its old parent, or A would be missing
  // here.
  EXPECT_EQ(t.document.GetXML(&kTreeOneLine), before);
}

TEST(XMLTree, AppendAttributeMovesAnAttributeThatHasAParent) {
  CXMLNode first("f", "");
  CXMLNode second("s", "");
  CXMLAttribute* attribute = first.AddAttribute("k", "1");
  EXPECT_EQ(second.AppendAttribute(attribute), attribute);
  EXPECT_EQ(first.GetAttributeCount(), 0u);
  EXPECT_EQ(attribute->GetParent(), &second);
}

TEST(XMLTree, DeepCopyIsIndependent) {
  SmallTree t;
  t.b->AddAttribute("k", "1");
  t.b->SetValue("v");
  CXMLDocument other;
  CXMLNode* copy = other.AddChild("old", "");
  copy->AddChild("gone", "");
  // The copy replaces what the target held: the name "old" and the child "gone" both disappear.
  copy->DeepCopyFrom(*t.b);
  EXPECT_EQ(copy->GetXML(&kTreeOneLine), "<B k=\"1\" ><C/>v</B>");
  EXPECT_EQ(copy->GetParent(), &other);  // keeps its own place
  EXPECT_EQ(copy->GetDocument(), &other);
  ASSERT_EQ(copy->GetChildCount(), 1u);
  // Copied children and attributes must point to the new parent, not to the node they were copied
  // from.
  EXPECT_EQ(copy->GetChild(0)->GetParent(), copy);
  EXPECT_EQ(copy->GetChild(0)->GetDocument(), &other);
  EXPECT_EQ(copy->GetAttribute(0)->GetParent(), copy);
  // An attribute, the child list and a child's name are each changed in the copy; if any were
  // shared, the source's text below would differ.
  copy->FindAttribute("k")->SetValue("2");
  copy->AddChild("N", "");
  copy->GetChild(0)->SetName("Z");
  EXPECT_EQ(t.b->GetXML(&kTreeOneLine), "<B k=\"1\" ><C/>v</B>");
}

TEST(XMLTree, CopyFromTakesAttributesButNoChildren) {
  SmallTree t;
  t.b->AddAttribute("k", "1");
  CXMLNode copy("x", "");
  copy.AddChild("gone", "");
  copy.CopyFrom(*t.b);
  EXPECT_EQ(copy.GetXML(&kTreeOneLine), "<B k=\"1\" />");
  EXPECT_EQ(copy.GetParent(), nullptr);
  // The source belongs to a document, but the copy stays loose: place is not part of what is
  // copied.
  EXPECT_EQ(copy.GetDocument(), nullptr);
}

TEST(XMLTree, CopiesFromItselfOrItsOwnSubtree) {
  SmallTree t;
  t.a->AddAttribute("k", "1");
  // The next step still reads t.b, so copying a node onto itself must leave its child objects
  // alive, not swap them for equal ones.
  t.a->DeepCopyFrom(*t.a);
  EXPECT_EQ(t.document.GetXML(&kTreeOneLine), "<A k=\"1\" ><B><C/></B><D/></A>");

  // From here on b, c and d point to destroyed nodes, so the checks go through t.a alone.
  t.a->Assign(*t.b);  // the source dies with the old children, after the copy
  EXPECT_EQ(t.document.GetXML(&kTreeOneLine), "<B><C/></B>");
  EXPECT_EQ(t.a->GetParent(), &t.document);
  EXPECT_EQ(t.a->GetChild(0)->GetParent(), t.a);

  // The source is again a child of the target, so its name must be taken before the old children
  // go.
  t.a->CopyFrom(*t.a->GetChild(0));
  EXPECT_EQ(t.document.GetXML(&kTreeOneLine), "<C/>");

  CXMLNode self("s", "");
  self.AddAttribute("k", "1");
  self.AddChild("c", "");
  // A shallow copy leaves out children even when source and target are the same node: "c" goes,
  // the attribute stays.
  self.CopyFrom(self);
  EXPECT_EQ(self.GetXML(&kTreeOneLine), "<s k=\"1\" />");
}

TEST(XMLTree, AppendCopyOfItself) {
  SmallTree t;
  // The copy is complete before it is attached, so it holds only C. Attaching it first would make
  // it part of what is being copied.
  CXMLNode* copy = t.b->AppendCopy(*t.b);
  EXPECT_EQ(copy->GetParent(), t.b);
  EXPECT_EQ(copy->GetDocument(), &t.document);
  EXPECT_EQ(t.b->GetXML(&kTreeOneLine), "<B><C/><B><C/></B></B>");
}

TEST(XMLTree, DestroysVeryDeepTrees) {
  // Built from the bottom up: each append checks the new parent's ancestors.
  auto root = std::make_unique<CXMLNode>("e", "");
  // Each new parent has no ancestors, so the check is short. Built from the top down, it would
  // climb the whole chain each time, about 5 billion steps in all.
  for (int i = 0; i < 100000; ++i) {
    auto parent = std::make_unique<CXMLNode>("e", "");
    // release() gives the old root to its new parent; keeping it in the unique_ptr too would
    // delete it twice.
    parent->AppendChild(root.release());
    root = std::move(parent);
  }
  root.reset();  // no recursion per level
}

TEST(XMLTree, WritesSearchesAndCopiesVeryDeepTrees) {
  constexpr int kDepth = 100000;
  // Built from the bottom up, as above.
  auto built = std::make_unique<CXMLNode>("leaf", "x");
  CXMLNode* leaf = built.get();
  leaf->AddAttribute("a", "1");
  // Starting at 1 adds 99999 parents above the leaf, which makes kDepth levels and matches the
  // loops that build the expected text.
  for (int i = 1; i < kDepth; ++i) {
    auto parent = std::make_unique<CXMLNode>("e", "");
    parent->AppendChild(built.release());
    built = std::move(parent);
  }
  const CXMLNode& root = *built;
  std::string expected;
  for (int i = 1; i < kDepth; ++i) expected += "<e>";
  expected += "<leaf a=\"1\" >x</leaf>";
  for (int i = 1; i < kDepth; ++i) expected += "</e>";

  EXPECT_EQ(root.GetXML(&kTreeOneLine), expected);
  EXPECT_EQ(root.FindDescendant("leaf"), leaf);
  EXPECT_EQ(root.GetText(&kTreeOneLine), "x");
  CXMLNode copy;
  copy.DeepCopyFrom(root);
  EXPECT_EQ(copy.GetXML(&kTreeOneLine), expected);
  const CXMLNode* copied_leaf = copy.FindDescendant("leaf");
  ASSERT_NE(copied_leaf, nullptr);
  EXPECT_NE(copied_leaf, leaf);
  // Going up two levels and down one must lead back to the same node, which checks the copy's
  // parent and child links at its deepest point.
  EXPECT_EQ(copied_leaf->GetParent()->GetParent()->GetChild(0), copied_leaf->GetParent());
}

}  // namespace
