// The answers to initialize and tools/list, byte for byte, as the MCP tests expect them.
#pragma once

#include <string>

namespace orvane::mcp {

// To {"id":1,"method":"initialize",...}.
inline const std::string k_initialize_response =
    R"~({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05",)~"
    R"~("serverInfo":{"name":"orvane-pdf-studio","version":"1.0.0"}}})~";

// To {"id":2,"method":"tools/list"}.
inline const std::string k_tools_list_response =
    R"~({"id":2,"jsonrpc":"2.0","result":{"tools":[)~"
    R"~({"description":"Inspects PDF metadata, total page count, file size, version, and encryption status",)~"
    R"~("inputSchema":{"properties":{"file":{"description":"Path to the PDF file","type":"string"}},)~"
    R"~("required":["file"],"type":"object"},"name":"pdf_info"},)~"
    R"~({"description":"Extracts text from all pages in a PDF document with character count and speed metrics",)~"
    R"~("inputSchema":{"properties":{"file":{"description":"Path to the PDF file","type":"string"}},)~"
    R"~("required":["file"],"type":"object"},"name":"pdf_extract_text"},)~"
    R"~({"description":"Merges multiple PDF files into a single unified PDF document",)~"
    R"~("inputSchema":{"properties":{"files":{"description":"List of input PDF file paths in merge order",)~"
    R"~("items":{"type":"string"},"type":"array"},)~"
    R"~("output":{"description":"Output merged PDF file path","type":"string"}},)~"
    R"~("required":["files","output"],"type":"object"},"name":"pdf_merge"},)~"
    R"~({"description":"Splits a PDF into individual pages or extracts specific page ranges (e.g. '1-3, 5')",)~"
    R"~("inputSchema":{"properties":{"file":{"description":"Path to the source PDF file","type":"string"},)~"
    R"~("output_dir":{"description":"Target directory for extracted PDF files","type":"string"},)~"
    R"~("page_range":{"description":"Optional page range string (e.g. '1-3, 5')","type":"string"}},)~"
    R"~("required":["file","output_dir"],"type":"object"},"name":"pdf_split"},)~"
    R"~({"description":"Shrinks and optimizes PDF stream objects, reducing file size with lossless pruning",)~"
    R"~("inputSchema":{"properties":{"file":{"description":"Path to the source PDF file","type":"string"},)~"
    R"~("images":{"description":"Image mode: lossless (the default), print, ebook or screen",)~"
    R"~("enum":["lossless","print","ebook","screen"],"type":"string"},)~"
    R"~("output":{"description":"Output path for the compressed PDF","type":"string"},)~"
    R"~("target_size_bytes":{"description":"Size in bytes to reach, trying the image levels from the )~"
    R"~(best down (from `images` when given)","type":"integer"}},)~"
    R"~("required":["file","output"],"type":"object"},"name":"pdf_compress"},)~"
    R"~({"description":"Extracts the tables of a PDF (bank statements, invoices) as JSON arrays of rows, )~"
    R"~(each row the cell texts exactly as printed; every page, or the pages given; up to max_chars )~"
    R"~(characters, and when it stops at that limit the answer says which pages to ask for next. )~"
    R"~(Scanned pages without a text layer give tables with ocr: true",)~"
    R"~("inputSchema":{"properties":{"file":{"description":"Path to the PDF file","type":"string"},)~"
    R"~("max_chars":{"description":"Most characters of JSON to return (default 100000)","type":"integer"},)~"
    R"~("ocr":{"description":"Read scanned pages (pages without a text layer) by OCR, in English; slower, )~"
    R"~(about a second a page","type":"boolean"},)~"
    R"~("pages":{"description":"Optional page ranges to read (e.g. '1-3, 5', '8-'); every page when left out",)~"
    R"~("type":"string"}},"required":["file"],"type":"object"},"name":"pdf_extract_tables"},)~"
    R"~({"description":"Reads the text of a PDF for you to work with: every page, or the pages given, )~"
    R"~(each after a marker line, up to max_chars characters; when the text stops at that limit, )~"
    R"~(the answer says which pages to ask for next. Scanned pages without a text layer give text )~"
    R"~(with ocr: true",)~"
    R"~("inputSchema":{"properties":{"file":{"description":"Path to the PDF file","type":"string"},)~"
    R"~("max_chars":{"description":"Most characters of text to return (default 100000)","type":"integer"},)~"
    R"~("ocr":{"description":"Read scanned pages (pages without a text layer) by OCR, in English; slower, )~"
    R"~(about a second a page","type":"boolean"},)~"
    R"~("pages":{"description":"Optional page ranges to read (e.g. '1-3, 5', '8-'); every page when left out",)~"
    R"~("type":"string"},)~"
    R"~("password":{"description":"Password of an encrypted PDF that needs one to open","type":"string"}},)~"
    R"~("required":["file"],"type":"object"},"name":"pdf_read_text"}]}})~";

}  // namespace orvane::mcp
