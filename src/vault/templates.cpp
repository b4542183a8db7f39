/*
 * Keeps the built-in map templates as one-line outlines, parses them once into node trees and
 * makes the documents of new maps. Listing puts the built-ins first and adds the examples in the
 * locale's language; rendering goes the other way and tries the examples before the built-ins. A
 * chosen built-in tree is cloned with new identifiers, so the shared parsed trees stay unchanged.
 */
#include "vault/templates.hpp"

#include "core/json.hpp"
#include "vault/paths.hpp"
#include "vault/showcase.hpp"

namespace tavik::vault {
namespace {

struct TemplateSource {
  const char* id;
  const char* name;
  const char* desc;
  // Trees are written "label [child; child [grandchild]; ...]" so that each one reads
  // as a single line here.
  const char* zh;
  const char* en;
};

// The order is the listing order, and the first entry is the fallback for an unknown id. Labels
// can't contain "[", ";" or "]", as the notation has no escape, and they go into "<p>" as they
// stand, so they must be valid HTML text.
const TemplateSource kTemplates[] = {
    {"blank", "空白导图", "只有一个中心主题，从零开始",
     "中心主题",
     "Central topic"},
    {"lesson", "课文结构", "段落大意、中心思想与好词好句",
     "课文题目 [作者与背景; 段落大意 [第一段; 第二段; 第三段]; 中心思想; 好词好句 [词语; 句子]; 我的疑问]",
     "Lesson title [Author and background; Paragraph summary [Paragraph 1; Paragraph 2; Paragraph 3]; Central idea; Words and sentences [Words; Sentences]; My questions]"},
    {"review", "复习提纲", "知识点、公式、易错点与例题",
     "单元名称 [必记知识点 [知识点一; 知识点二; 知识点三]; 公式或定义; 易错点; 典型例题 [例题一; 例题二]; 还没掌握的]",
     "Unit name [Key points [Point 1; Point 2; Point 3]; Formulas or definitions; Common mistakes; Worked examples [Example 1; Example 2]; Not yet mastered]"},
    {"lab", "实验报告", "目的、器材、步骤、数据与结论",
     "实验名称 [实验目的; 器材; 步骤 [第一步; 第二步; 第三步]; 现象与数据; 结论; 误差分析]",
     "Experiment name [Objective; Equipment; Procedure [Step 1; Step 2; Step 3]; Observations and data; Conclusion; Error analysis]"},
    {"essay", "作文构思", "观点、开头、三个理由与结尾",
     "作文题目 [中心观点; 开头; 主体 [理由一; 理由二; 理由三]; 结尾; 可用素材]",
     "Essay title [Thesis; Opening; Body [Reason 1; Reason 2; Reason 3]; Closing; Usable material]"},
    {"mistakes", "错题归纳", "错因、正确思路与下次注意",
     "科目 [错题一 [错因; 正确思路]; 错题二 [错因; 正确思路]; 知识点回顾; 下次注意]",
     "Subject [Mistake 1 [Cause; Correct approach]; Mistake 2 [Cause; Correct approach]; Key point review; Next time]"},
    {"unit", "单元知识树", "概念、原理、应用与前后联系",
     "单元名称 [概念 [核心概念一; 核心概念二]; 原理 [为什么成立]; 应用 [典型场景]; 与前面单元的联系]",
     "Unit name [Concepts [Core concept 1; Core concept 2]; Principle [Why it holds]; Application [Typical scenario]; Links to previous units]"},
    {"reading", "读书笔记", "人物、情节脉络、主题与感想",
     "书名 [作者; 主要人物; 情节脉络 [开端; 发展; 高潮; 结局]; 主题; 我的感想]",
     "Book title [Author; Main characters; Plot [Opening; Development; Climax; Ending]; Theme; My thoughts]"},
    {"debate", "议论文", "我方论据、对方观点与反驳",
     "论题 [我方观点 [论据一; 论据二]; 对方观点 [反驳一; 反驳二]; 结论]",
     "Motion [Our case [Argument 1; Argument 2]; Opposing case [Rebuttal 1; Rebuttal 2]; Conclusion]"},
    {"timeline", "时间线", "起因、经过、结果与影响",
     "事件或人物 [起因; 经过 [时间点一; 时间点二; 时间点三]; 结果; 影响]",
     "Event or figure [Causes; Course [Point in time 1; Point in time 2; Point in time 3]; Outcome; Impact]"},
    {"5w1h", "五何法", "何事、何人、何时、何地、为何、如何",
     "事件 [何事 What; 何人 Who; 何时 When; 何地 Where; 为何 Why; 如何 How; 一句话概括]",
     "Event [What; Who; When; Where; Why; How; One-line summary]"},
    {"course", "课程大纲", "课程目标、周计划、考核与参考书",
     "课程名 [课程目标; 周计划 [第 1 周; 第 2 周; 第 3 周]; 作业与考核 [平时作业; 期末考核]; 参考书目]",
     "Course name [Course objectives; Weekly plan [Week 1; Week 2; Week 3]; Assignments and grading [Homework; Final exam]; Reading list]"},
    {"paper", "论文阅读", "研究问题、方法、结论与局限",
     "论文题目 [研究问题; 方法 [数据; 模型或实验]; 结论; 局限; 与我课题的关系]",
     "Paper title [Research question; Method [Data; Model or experiment]; Conclusions; Limitations; Relevance to my work]"},
    {"brainstorm", "头脑风暴", "发散想法并归类整理",
     "主题 [想法一; 想法二; 想法三]",
     "Topic [Idea 1; Idea 2; Idea 3]"},
    {"project", "项目规划", "目标、里程碑、资源与风险",
     "项目名称 [目标 [要解决什么问题]; 里程碑 [第一阶段; 第二阶段]; 资源 [人力; 时间]; 风险 [待识别]]",
     "Project name [Goal [Problem to solve]; Milestones [Phase 1; Phase 2]; Resources [People; Time]; Risks [To identify]]"},
    {"meeting", "会议纪要", "议题、结论与待办事项",
     "会议主题 [参会人; 议题 [议题一]; 结论; 待办 [谁在什么时间前做什么]]",
     "Meeting topic [Attendees; Agenda [Item 1]; Decisions; Action items [Who does what by when]]"},
    {"knowledge", "知识笔记", "概念、要点与延伸阅读",
     "知识主题 [核心概念; 关键要点 [要点一; 要点二]; 疑问; 延伸阅读]",
     "Knowledge topic [Core concepts; Key points [Point 1; Point 2]; Questions; Further reading]"},
    {"swot", "SWOT 分析", "优势、劣势、机会与威胁",
     "分析对象 [优势 S; 劣势 W; 机会 O; 威胁 T]",
     "Subject [Strengths S; Weaknesses W; Opportunities O; Threats T]"},
};

// Parses one node of the outline notation starting at `pos`.
TemplateNode parseOutline(std::string_view s, size_t& pos) {
  // Drops the spaces that the notation allows around a label, as after ";" or before "[".
  auto trimmed = [](std::string_view t) {
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    return t;
  };
  // The label runs up to the next delimiter: in "Topic [Idea 1; Idea 2; Idea 3]" that is the "["
  // at index 6, so "Topic " is trimmed and becomes "<p>Topic</p>".
  size_t end = s.find_first_of("[;]", pos);
  // A label with nothing after it, such as "Central topic", runs to the end and gives a leaf.
  if (end == std::string_view::npos) end = s.size();
  TemplateNode node;
  node.Text = "<p>" + std::string(trimmed(s.substr(pos, end - pos))) + "</p>";
  pos = end;
  // On ";" or "]" the node is a leaf and pos stays on the delimiter, which the caller's loop
  // consumes.
  if (pos < s.size() && s[pos] == '[') {
    ++pos;
    for (;;) {
      // Each call consumes its own brackets. In "A [B [C]; D]" the loop of B takes the first "]"
      // and returns with pos on ";", which the loop of A takes before it reads D.
      node.Children.push_back(parseOutline(s, pos));
      // An unclosed "[" ends with the text instead of reading past it.
      if (pos >= s.size()) break;
      // Anything but "]" counts as a separator, so ";" or "]" must follow a closing "]" directly:
      // a space there would be taken as the separator and the ";" after it would yield an empty
      // child.
      const char c = s[pos++];
      if (c == ']') break;  // otherwise ';': another child follows
    }
  }
  return node;
}

TemplateNode outline(std::string_view s) {
  size_t pos = 0;
  return parseOutline(s, pos);
}

}  // namespace

// ordered_json keeps insertion order, so the keys reach the page in the order assigned here;
// "lang" appears for examples only.
void to_json(nlohmann::ordered_json& j, const Template& t) {
  j = nlohmann::ordered_json::object();
  j["id"] = t.ID;
  j["name"] = t.Name;
  j["desc"] = t.Desc;
  j["showcase"] = t.Showcase;
  if (t.Showcase) j["lang"] = t.Lang;
}

// Parsed on the first call and kept for the life of the program, so references to the list and its
// trees stay valid.
const std::vector<Template>& builtinTemplates() {
  static const std::vector<Template> all = [] {
    std::vector<Template> out;
    for (const auto& src : kTemplates) {
      out.push_back(Template{src.id, src.name, src.desc, false, "", outline(src.zh), outline(src.en)});
    }
    return out;
  }();
  return all;
}

std::vector<Template> listTemplates(std::string_view locale) {
  // A copy, so that appending examples leaves the shared list alone.
  std::vector<Template> out = builtinTemplates();
  const std::string_view lang = showcaseLangFor(locale);
  for (const auto& s : showcases()) {
    // An example whose language is neither "zh-CN" nor "en-US" is listed for no locale, though
    // findShowcase still finds it.
    if (s.Lang != lang) continue;
    // Both trees stay empty: renderTemplate fetches an example's document by its id.
    Template t;
    t.ID = s.ID;
    t.Name = s.Name;
    t.Desc = s.Desc;
    t.Showcase = true;
    t.Lang = s.Lang;
    out.push_back(std::move(t));
  }
  return out;
}

Result<std::string> renderTemplate(std::string_view templateID, std::string_view locale, std::string_view layout,
                                   std::string_view themeName, const nlohmann::json* themeConfig) {
  // An example hides a built-in with the same id. Its language isn't compared with the locale, so
  // a Chinese example also renders under "en-US".
  if (findShowcase(templateID)) return renderShowcase(templateID);
  const auto& all = builtinTemplates();
  // An id that matches nothing keeps this first entry, "blank", rather than failing.
  const Template* chosen = &all.front();
  for (const auto& t : all) {
    if (t.ID == templateID) {
      chosen = &t;
      break;
    }
  }
  const TemplateNode& tree = locale == "en-US" ? chosen->NodesEN : chosen->Nodes;
  // New identifiers on each call keep two maps made from one template from sharing theirs.
  TRY_ASSIGN(json::Ordered root, cloneWithUID(tree));
  return serializeDocument(buildDocument(std::move(root), layout, themeName, themeConfig));
}

}  // namespace tavik::vault
