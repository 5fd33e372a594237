/*
 * Tests the registry of report plugins: look-up by name, selection through a setting separated by
 * bars, removal, and callbacks that raise. The registry is shared by the whole process and already
 * holds the standard plugins, so the fixture notes the names it adds and removes them after each
 * test.
 */
#include "report/qelreportplugins.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "report/qellistmodules.h"

namespace {

using qel::WStr;

// Removes what a test registered, also when it fails half-way.
class PluginRegistryTest : public ::testing::Test {
 protected:
  void Add(const WStr& Name, const WStr& Text, bool OwnSection = true) {
    // The callback captures the text by value, because it is called after Add has returned.
    qel::AddReportPlugin(Name, u"test", [Text] { return Text; }, OwnSection);
    FAdded.push_back(Name);
  }
  void TearDown() override {
    // Names that a test has already removed are harmless here, since removing an unknown name does
    // nothing.
    for (const WStr& name : FAdded) qel::RemoveReportPlugin(name);
  }
  std::vector<WStr> FAdded;
};

TEST_F(PluginRegistryTest, TheStandardPluginsAreRegisteredWithOwnSections) {
  struct Case {
    WStr Name, Description;
  };
  for (const Case& c : {Case{u"hardware", u"list of installed hardware"}, Case{u"processes", u"list of running processes"},
                        Case{u"modules", u"list of loaded modules"}}) {
    auto plugin = qel::FindReportPlugin(c.Name);
    ASSERT_TRUE(plugin.has_value());
    EXPECT_EQ(plugin->Name, c.Name);
    EXPECT_EQ(plugin->Description, c.Description);
    EXPECT_TRUE(plugin->OwnSection);
  }
  // The modules section of this process names this program.
  const WStr text = qel::FindReportPlugin(u"modules")->Callback();
  EXPECT_NE(text.find(u"report_tests"), WStr::npos);
}

TEST_F(PluginRegistryTest, LookUpIgnoresCaseButRemovalDoesNot) {
  // The result follows the order of the setting and carries the names as registered, not as typed.
  const auto plugins = qel::PluginsOfSetting(u"Modules|HARDWARE|nosuchplugin|processes");
  ASSERT_EQ(plugins.size(), 3u);  // the unknown name leaves no trace
  EXPECT_EQ(plugins[0].Name, u"modules");
  EXPECT_EQ(plugins[1].Name, u"hardware");
  EXPECT_EQ(plugins[2].Name, u"processes");

  qel::RemoveReportPlugin(u"Modules");
  EXPECT_TRUE(qel::FindReportPlugin(u"modules").has_value());
}

TEST_F(PluginRegistryTest, TheFirstOfTwoEqualNamesWinsAndRemovalTakesTheFirst) {
  Add(u"twin", u"first");
  Add(u"TWIN", u"second");
  EXPECT_EQ(qel::FindReportPlugin(u"twin")->Callback(), u"first");
  const auto plugins = qel::PluginsOfSetting(u"Twin");
  // One entry in the setting gives one plugin, even though two registered names match it.
  ASSERT_EQ(plugins.size(), 1u);
  EXPECT_EQ(plugins[0].Callback(), u"first");

  qel::RemoveReportPlugin(u"twin");  // exact name: the first record
  EXPECT_EQ(qel::FindReportPlugin(u"twin")->Callback(), u"second");
  qel::RemoveReportPlugin(u"twin");  // none of that exact name left: nothing happens
  EXPECT_TRUE(qel::FindReportPlugin(u"twin").has_value());
}

TEST_F(PluginRegistryTest, RemovalKeepsTheOrderOfTheOthers) {
  Add(u"p1", u"1");
  Add(u"p2", u"2");
  Add(u"p3", u"3");
  qel::RemoveReportPlugin(u"p2");
  std::vector<WStr> names;
  for (const auto& plugin : qel::ReportPlugins())
    if (plugin.Name.size() == 2 && plugin.Name[0] == u'p') names.push_back(plugin.Name);
  EXPECT_EQ(names, (std::vector<WStr>{u"p1", u"p3"}));
}

TEST_F(PluginRegistryTest, ACallbackThatRaisesGivesNoText) {
  // The stated return type is needed: without a return statement the lambda's type would be
  // deduced as void.
  qel::AddReportPlugin(u"thrower", u"", []() -> WStr { throw std::runtime_error("boom"); }, false);
  // Registered without Add, so the name has to be noted by hand for TearDown.
  FAdded.push_back(u"thrower");
  Add(u"fine", u"value", false);
  const auto plugins = qel::PluginsOfSetting(u"thrower|fine");
  ASSERT_EQ(plugins.size(), 2u);
  // The exception stays inside CallReportPlugin and becomes an empty optional, so one failing
  // plugin does not stop the next.
  EXPECT_FALSE(qel::CallReportPlugin(plugins[0].Callback).has_value());
  EXPECT_EQ(qel::CallReportPlugin(plugins[1].Callback), u"value");
  EXPECT_FALSE(plugins[1].OwnSection);
}

}  // namespace
