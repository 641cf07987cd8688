/*
 * Reads, queries and builds an XML document through the system's DOM document object. XmlDocument
 * holds two backends and keeps the one that opened in m_current: the DOM backend first, the legacy
 * one as fallback. Every call is routed to m_current and answers 0 while none is open. Backslash
 * paths such as "update\version" are walked one name at a time by Walk, which moves a
 * reference-counted node through SelectChild and, for FindOrCreate, appends each missing element
 * with AddElement. Text loads as declared bytes or as UTF-16, then once more without its encoding
 * declaration; document types are refused before loading unless AllowDtd was given.
 */
#include "xml/XmlDocument.h"

#include <ocidl.h>
#include <msxml2.h>
#include <stdio.h>
#include <wchar.h>

#include "common/SystemString.h"

namespace {

const IID DomDocumentId = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID DomDocument2Id = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID DomNodeId = {0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID DomElementId = {0x2933BF86, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// Casts without QueryInterface, so no reference is added and none may be released. This is only
// valid for m_document, which Open filled through CreateByProgId with the document interface.
IXMLDOMDocument* Document(IUnknown* unknown)
{
    return static_cast<IXMLDOMDocument*>(unknown);
}

// The node interface of a node handed around as IUnknown (with a reference).
IXMLDOMNode* AsNode(XmlNode node)
{
    IXMLDOMNode* result = nullptr;
    // A null node and a failed query both give null. A caller that gets a node owns one reference
    // and releases it, as SelectChild and VisitChildren do after each step.
    if (node) node->QueryInterface(DomNodeId, (void**)&result);
    return result;
}

// Answers 0 when no BSTR slot is to be had or the component fails, and then leaves `name` as it
// was; otherwise answers what Assign answers.
int NodeName(IXMLDOMNode* node, WideString& name)
{
    SystemString text;
    BSTR* slot = text.Receive();
    if (!slot || FAILED(node->get_nodeName(slot))) return 0;
    return name.Assign(text.Text());
}

// Unlike NodeName, this empties `value` on failure, so a visitor never sees the text of the node
// before. For an element, the DOM's text property joins the text of all its descendants.
int NodeText(IXMLDOMNode* node, WideString& value)
{
    SystemString text;
    BSTR* slot = text.Receive();
    if (!slot || FAILED(node->get_text(slot))) {
        value.Clear();
        return 0;
    }
    return value.Assign(text.Text());
}

// Cuts the first encoding declaration (encoding="..." or encoding='...') out of a text.
bool RemoveEncoding(WideString& text)
{
    // Double quotes are tried before single ones, and the closing quote is looked for 10
    // characters on, the length of `encoding="`. For `<?xml version="1.0" encoding="utf-8"?>` the
    // deletion runs from the e of encoding through the second quote, leaving `<?xml version="1.0"
    // ?>`. It answers false when there is no declaration or no closing quote.
    int start = text.FindNoCase(L"encoding=\"");
    wchar_t quote = L'"';
    if (start < 0) {
        start = text.FindNoCase(L"encoding='");
        quote = L'\'';
    }
    if (start < 0) return false;
    int end = text.Find(quote, start + 10);
    if (end < 0) return false;
    return text.Delete(start, end - start + 1) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------

int DomBackend::Open(DWORD flags)
{
    // Closing first lets a reopen release the previous document. The identifiers are tried in the
    // order listed, and the first creation that yields a document ends the loop. When none does,
    // the answer is 0 and XmlDocument::Open turns to the legacy backend.
    Close();
    static const wchar_t* const Identifiers[] = {L"Msxml2.DOMDocument.6.0", L"Msxml2.DOMDocument.4.0",
                                                 L"Msxml.DOMDocument"};
    for (const wchar_t* identifier : Identifiers)
        if (SUCCEEDED(ComApartment::CreateByProgId(identifier, DomDocumentId, (void**)&m_document)) && m_document)
            break;
    if (!m_document) return 0;
    IXMLDOMDocument* document = Document(m_document);
    // A synchronous load makes load() return only once the whole text is parsed, which LoadOnce,
    // LoadBytes and LoadFile rely on when they read `loaded` right after the call.
    document->put_async(VARIANT_FALSE);
    if (flags & XmlOpenFlags::NoExternals) document->put_resolveExternals(VARIANT_FALSE);
    if (flags & XmlOpenFlags::NoValidation) document->put_validateOnParse(VARIANT_FALSE);
    // Without the caller's leave a document type is refused: its entities can expand a small
    // text into any amount of memory, or name files and addresses to read.
    bool allowDtd = (flags & XmlOpenFlags::AllowDtd) != 0;
    // Without AllowDtd, externals are switched off whatever NoExternals says.
    if (!allowDtd) document->put_resolveExternals(VARIANT_FALSE);
    IXMLDOMDocument2* second = nullptr;
    // ProhibitDTD is set only where the document offers the second interface. Elsewhere the
    // refusal rests on the owner's DeclaresDocumentType check, made before LoadText reaches this
    // backend.
    if (SUCCEEDED(m_document->QueryInterface(DomDocument2Id, (void**)&second)) && second) {
        VARIANT prohibit;
        VariantInit(&prohibit);
        V_VT(&prohibit) = VT_BOOL;
        V_BOOL(&prohibit) = allowDtd ? VARIANT_FALSE : VARIANT_TRUE;
        SystemString name(L"ProhibitDTD");
        second->setProperty(name.Get(), prohibit);
        second->Release();
    }
    return 1;
}

void DomBackend::Close()
{
    // Close is also what the destructor and Open call, so it must cope with a document that was
    // never created.
    if (m_document) m_document->Release();
    m_document = nullptr;
}

// A text whose characters all fit in a byte and that declares an 8-bit encoding is made of
// bytes: read as UTF-16 it would load wrongly on components that ignore the declaration.
bool DeclaresByteEncoding(const wchar_t* text, int length)
{
    // Any character above 0xFF rules out bytes at once. The declaration is looked for only in the
    // first 200 characters. `<?xml version="1.0" encoding="windows-1252"?>` gives true. A
    // declaration naming utf-16 or unicode gives false, and so does a text with no encoding= at
    // all.
    for (int i = 0; i < length; i++)
        if ((unsigned)text[i] > 0xFF) return false;
    WideString head;
    head.Assign(text, length < 200 ? length : 200);
    int at = head.FindNoCase(L"encoding=");
    if (at < 0) return false;
    return head.FindNoCase(L"utf-16", at) < 0 && head.FindNoCase(L"unicode", at) < 0;
}

int DomBackend::LoadOnce(const wchar_t* text, int length)
{
    IXMLDOMDocument* document = Document(m_document);
    // A text that declares bytes tries the byte load first and UTF-16 only when that fails. Any
    // other text tries UTF-16 first and bytes last, so each text gets both tries in its likelier
    // order.
    bool bytesFirst = DeclaresByteEncoding(text, length);
    if (bytesFirst && LoadBytes(text, length)) return 1;
    // As UTF-16 text through a stream over a copy.
    HGLOBAL memory = GlobalAlloc(GMEM_FIXED, (SIZE_T)length * sizeof(wchar_t) + 1);
    if (memory) {
        memcpy((void*)memory, text, (size_t)length * sizeof(wchar_t));
        IStream* stream = nullptr;
        // With TRUE the stream owns the block and frees it on its last Release. Only when no
        // stream was made is the block freed here.
        if (SUCCEEDED(CreateStreamOnHGlobal(memory, TRUE, &stream)) && stream) {
            ULARGE_INTEGER size;
            size.QuadPart = (ULONGLONG)length * sizeof(wchar_t);
            stream->SetSize(size);
            VARIANT source;
            VariantInit(&source);
            V_VT(&source) = VT_UNKNOWN;
            V_UNKNOWN(&source) = stream;
            VARIANT_BOOL loaded = VARIANT_FALSE;
            HRESULT result = document->load(source, &loaded);
            // Released before the outcome is judged, so the copy goes away whether the load worked
            // or not.
            stream->Release();
            if (SUCCEEDED(result) && loaded == VARIANT_TRUE) return 1;
        } else {
            GlobalFree(memory);
        }
    }
    return bytesFirst ? 0 : LoadBytes(text, length);
}

// As the bytes the characters stand for, in their declared encoding.
int DomBackend::LoadBytes(const wchar_t* text, int length)
{
    IXMLDOMDocument* document = Document(m_document);
    // Each character keeps only its low byte: the character 0xE9 becomes the byte 0xE9, and the
    // component decodes the bytes by the declaration they carry. The array is destroyed right
    // after the load.
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, (ULONG)length);
    if (!bytes) return 0;
    BYTE* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(bytes, (void**)&data))) {
        for (int i = 0; i < length; i++) data[i] = (BYTE)text[i];
        SafeArrayUnaccessData(bytes);
    }
    VARIANT source;
    VariantInit(&source);
    V_VT(&source) = VT_ARRAY | VT_UI1;
    V_ARRAY(&source) = bytes;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT result = document->load(source, &loaded);
    SafeArrayDestroy(bytes);
    return SUCCEEDED(result) && loaded == VARIANT_TRUE;
}

int DomBackend::LoadText(const wchar_t* text)
{
    // An empty text gets no second try. The second try loads a copy with its first encoding
    // declaration cut out, for a declaration the component will not load. When none is found, the
    // first failure stands.
    if (!m_document || !text) return 0;
    int length = (int)wcslen(text);
    if (LoadOnce(text, length)) return 1;
    if (length == 0) return 0;
    WideString changed(text);
    if (!RemoveEncoding(changed)) return 0;
    return LoadOnce(changed, changed.Length());
}

int DomBackend::LoadFile(const wchar_t* path)
{
    // The path goes to the component as a BSTR inside a VARIANT. A null path or no open document
    // gives 0 without a call.
    if (!m_document || !path) return 0;
    SystemString name(path);
    VARIANT source;
    VariantInit(&source);
    V_VT(&source) = VT_BSTR;
    V_BSTR(&source) = name.Get();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT result = Document(m_document)->load(source, &loaded);
    return SUCCEEDED(result) && loaded == VARIANT_TRUE;
}

int DomBackend::SaveFile(const wchar_t* path)
{
    if (!m_document || !path) return 0;
    SystemString name(path);
    VARIANT target;
    VariantInit(&target);
    V_VT(&target) = VT_BSTR;
    V_BSTR(&target) = name.Get();
    return SUCCEEDED(Document(m_document)->save(target));
}

int DomBackend::SelectChild(const wchar_t* name, WideString& value, XmlNode& node)
{
    // With a null `node` the step is the root itself. `node` takes the root with a reference even
    // when the names differ, and the step succeeds only when the root's name equals `name` without
    // case. So a path starts with the root's name: "update\version" first checks that the root is
    // named update.
    value.Clear();
    if (!m_document) return 0;
    if (!node) {
        IXMLDOMElement* root = nullptr;
        if (FAILED(Document(m_document)->get_documentElement(&root)) || !root) return 0;
        IXMLDOMNode* rootNode = AsNode(root);
        root->Release();
        if (!rootNode) return 0;
        node = rootNode;
        WideString rootName;
        NodeName(rootNode, rootName);
        if (!rootName.EqualsNoCase(name)) return 0;
        NodeText(rootNode, value);
        return 1;
    }
    IXMLDOMNode* current = AsNode(node);
    if (!current) return 0;
    // The node stays where it is, so a path ending in #text answers the text of the node reached
    // before it.
    if (wcscmp(name, L"#text") == 0) {
        NodeText(current, value);
        current->Release();
        return 1;
    }
    IXMLDOMNode* found = nullptr;
    WideString itemName;
    IXMLDOMNamedNodeMap* attributes = nullptr;
    // Attributes are searched before child nodes, so an attribute and a child element of one name
    // give the attribute's value. The first match without case wins.
    if (SUCCEEDED(current->get_attributes(&attributes)) && attributes) {
        long count = 0;
        attributes->get_length(&count);
        for (long i = 0; i < count && !found; i++) {
            IXMLDOMNode* item = nullptr;
            if (FAILED(attributes->get_item(i, &item)) || !item) continue;
            if (NodeName(item, itemName) && itemName.EqualsNoCase(name))
                found = item;
            else
                item->Release();
        }
        attributes->Release();
    }
    if (!found) {
        IXMLDOMNodeList* children = nullptr;
        if (SUCCEEDED(current->get_childNodes(&children)) && children) {
            long count = 0;
            children->get_length(&count);
            for (long i = 0; i < count && !found; i++) {
                IXMLDOMNode* item = nullptr;
                if (FAILED(children->get_item(i, &item)) || !item) continue;
                if (NodeName(item, itemName) && itemName.EqualsNoCase(name))
                    found = item;
                else
                    item->Release();
            }
            children->Release();
        }
    }
    current->Release();
    if (!found) return 0;
    NodeText(found, value);
    // The old node's reference is given up only once a match is found. On failure `node` stays
    // where it was, and the caller releases it.
    node->Release();
    node = found;
    return 1;
}

int DomBackend::VisitChildren(XmlNode node, ChildVisitor visitor, void* data)
{
    // Attributes go to the visitor with kind 1 before child nodes with kind 0, in the component's
    // order; text nodes count among the children. A visitor answering 1 stops both loops, and only
    // then is the answer 1. Each item is released after its call, so a visitor that keeps a node
    // must AddRef it.
    IXMLDOMNode* current = AsNode(node);
    if (!current || !visitor) {
        if (current) current->Release();
        return 0;
    }
    int stopped = 0;
    WideString name, value;
    IXMLDOMNamedNodeMap* attributes = nullptr;
    if (SUCCEEDED(current->get_attributes(&attributes)) && attributes) {
        long count = 0;
        attributes->get_length(&count);
        for (long i = 0; i < count && !stopped; i++) {
            IXMLDOMNode* item = nullptr;
            if (FAILED(attributes->get_item(i, &item)) || !item) continue;
            NodeName(item, name);
            NodeText(item, value);
            stopped = visitor(1, item, name, value, data, m_owner) == 1;
            item->Release();
        }
        attributes->Release();
    }
    IXMLDOMNodeList* children = nullptr;
    if (!stopped && SUCCEEDED(current->get_childNodes(&children)) && children) {
        long count = 0;
        children->get_length(&count);
        for (long i = 0; i < count && !stopped; i++) {
            IXMLDOMNode* item = nullptr;
            if (FAILED(children->get_item(i, &item)) || !item) continue;
            NodeName(item, name);
            NodeText(item, value);
            stopped = visitor(0, item, name, value, data, m_owner) == 1;
            item->Release();
        }
        children->Release();
    }
    current->Release();
    return stopped;
}

int DomBackend::AddElement(XmlNode parent, const wchar_t* name, const wchar_t* text, XmlNode* created)
{
    // A null parent appends to the document itself, which is how Walk makes the root of an empty
    // document. The new element's own reference is dropped after appending. `created` receives the
    // appended node with the reference appendChild gave, or null on any failure.
    if (created) *created = nullptr;
    if (!m_document || !name) return 0;
    IXMLDOMElement* element = nullptr;
    SystemString tag(name);
    if (FAILED(Document(m_document)->createElement(tag.Get(), &element)) || !element) return 0;
    if (text) {
        SystemString content(text);
        element->put_text(content.Get());
    }
    IXMLDOMNode* parentNode = parent ? AsNode(parent) : AsNode(m_document);
    IXMLDOMNode* appended = nullptr;
    HRESULT result = parentNode ? parentNode->appendChild(element, &appended) : E_FAIL;
    if (parentNode) parentNode->Release();
    element->Release();
    if (FAILED(result) || !appended) return 0;
    if (created)
        *created = appended;
    else
        appended->Release();
    return 1;
}

int DomBackend::SetAttribute(XmlNode node, const wchar_t* name, const wchar_t* value)
{
    // Only an element takes attributes: any other node fails the query and gives 0. A null value
    // is stored as an empty text.
    if (!m_document || !node || !name) return 0;
    IXMLDOMElement* element = nullptr;
    if (FAILED(node->QueryInterface(DomElementId, (void**)&element)) || !element) return 0;
    SystemString attribute(name);
    Variant content;
    V_VT(content.Receive()) = VT_BSTR;
    V_BSTR(content.Get()) = SysAllocString(value ? value : L"");
    HRESULT result = element->setAttribute(attribute.Get(), *content.Get());
    element->Release();
    return SUCCEEDED(result);
}

// ---------------------------------------------------------------------------------------

int DomBackend::Describe(XmlNode node, WideString& name, WideString& text)
{
    IXMLDOMNode* current = AsNode(node);
    if (!current) return 0;
    NodeName(current, name);
    NodeText(current, text);
    current->Release();
    return 1;
}

// Both backends get this document as their owner, which VisitChildren hands to each visitor.
XmlDocument::XmlDocument() : m_current(nullptr), m_legacy(this), m_dom(this) {}

XmlDocument::~XmlDocument()
{
    Close();
}

// The DOM backend is tried first unless LegacyOnly is set. If neither backend opens, the apartment
// started here is released again and IsOpen stays false. The flags are kept for LoadText's
// document type check.
int XmlDocument::Open(DWORD flags)
{
    Close();
    m_flags = flags;
    m_apartment.Initialise(ComApartment::ApartmentThreaded);
    if (!(flags & XmlOpenFlags::LegacyOnly) && m_dom.Open(flags)) {
        m_current = &m_dom;
        return 1;
    }
    if (m_legacy.Open(flags)) {
        m_current = &m_legacy;
        return 1;
    }
    m_apartment.Release();
    return 0;
}

// The backend releases its document before the apartment goes, since COM objects are to be
// released while their apartment is still initialised.
void XmlDocument::Close()
{
    if (m_current) m_current->Close();
    m_current = nullptr;
    m_apartment.Release();
}

// Each '<' is tested without case against `<!doctype` and `<!entity` wherever it stands, so a mark
// inside a comment also refuses the document. A null text declares nothing.
bool DeclaresDocumentType(const wchar_t* text)
{
    static const wchar_t* const Marks[] = {L"<!doctype", L"<!entity"};
    for (const wchar_t* start = text ? wcschr(text, L'<') : nullptr; start; start = wcschr(start + 1, L'<'))
        for (const wchar_t* mark : Marks)
            if (_wcsnicmp(start, mark, wcslen(mark)) == 0) return true;
    return false;
}

int XmlDocument::LoadText(const wchar_t* text)
{
    if (!m_current) return 0;
    if (!(m_flags & XmlOpenFlags::AllowDtd) && DeclaresDocumentType(text)) return 0;
    return m_current->LoadText(text);
}

int XmlDocument::LoadFile(const wchar_t* path)
{
    return m_current ? m_current->LoadFile(path) : 0;
}

int XmlDocument::SaveFile(const wchar_t* path)
{
    return m_current ? m_current->SaveFile(path) : 0;
}

// `node` starts as `context` with a reference of its own, so the caller always has exactly one
// reference to release, even when the walk ends at once. On the first missing name, a reading walk
// ends with 0 and the node reached so far. A creating walk appends that name as an element under
// that node and goes on from it. `value` ends as the text of the last node selected.
int XmlDocument::Walk(const wchar_t* path, XmlNode context, WideString& value, XmlNode& node, bool create)
{
    value.Clear();
    node = context;
    if (node) node->AddRef();
    if (!m_current || !path) return 0;
    WideString text(path), name;
    int position = 0;
    // Empty names (doubled, leading or trailing backslashes) are skipped.
    while (text.NextToken(position, L"\\", name)) {
        if (m_current->SelectChild(name, value, node)) continue;
        if (!create) return 0;
        // Missing: created under the node reached (as the root when the document is empty).
        XmlNode added = nullptr;
        if (!m_current->AddElement(node, name, nullptr, &added)) return 0;
        if (node) node->Release();
        node = added;
    }
    return 1;
}

// A failed walk empties `value`, so a partly walked path never answers the text of an ancestor.
int XmlDocument::GetValue(const wchar_t* path, WideString& value, XmlNode context)
{
    XmlNode node = nullptr;
    int found = Walk(path, context, value, node, false);
    if (node) node->Release();
    if (!found) value.Clear();
    return found;
}

// swscanf reads a leading unsigned number: "42" and "42 ms" both give 42. An empty or missing
// value, or a text such as "fast", gives defaultValue.
unsigned XmlDocument::GetNumber(const wchar_t* path, unsigned defaultValue, XmlNode context)
{
    WideString value;
    unsigned number = 0;
    if (!GetValue(path, value, context) || swscanf(value.Text(), L"%u", &number) != 1) return defaultValue;
    return number;
}

// The caller owns the node returned and releases it. The answer is null when a step could be
// neither selected nor created.
XmlNode XmlDocument::FindOrCreate(const wchar_t* path, XmlNode context)
{
    WideString value;
    XmlNode node = nullptr;
    if (!Walk(path, context, value, node, true)) {
        if (node) node->Release();
        return nullptr;
    }
    return node;
}

// An empty path with no context visits only the root. An empty path with a context walks nothing
// and visits the context's own attributes and children. Otherwise the node the path reaches is
// visited. A path that leads nowhere gives 0, and so does a walk whose visitor never answers 1.
int XmlDocument::ForEachChild(const wchar_t* path, ChildVisitor visitor, void* data, XmlNode context)
{
    if (!m_current) return 0;
    WideString value;
    XmlNode node = nullptr;
    WideString text(path ? path : L""), name;
    int position = 0;
    bool empty = !text.NextToken(position, L"\\", name);
    if (empty && !context) {
        // Only the root itself is visited.
        XmlNode root = nullptr;
        WideString rootName, rootValue;
        // Asked with an empty name, SelectChild fails its name test but still hands back the root,
        // with a reference. Describe then fills the root's name and text for a single call with
        // kind 0.
        m_current->SelectChild(L"", rootValue, root);
        int stopped = 0;
        if (root) {
            if (m_current->Describe(root, rootName, rootValue))
                stopped = visitor && visitor(0, root, rootName, rootValue, data, this) == 1;
            root->Release();
        }
        return stopped;
    }
    if (!Walk(path, context, value, node, false)) {
        if (node) node->Release();
        return 0;
    }
    int stopped = m_current->VisitChildren(node, visitor, data);
    if (node) node->Release();
    return stopped;
}

int XmlDocument::AddElement(XmlNode parent, const wchar_t* name, const wchar_t* text, XmlNode* created)
{
    return m_current ? m_current->AddElement(parent, name, text, created) : 0;
}

int XmlDocument::SetAttribute(XmlNode node, const wchar_t* name, const wchar_t* value)
{
    return m_current ? m_current->SetAttribute(node, name, value) : 0;
}
