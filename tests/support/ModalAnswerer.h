#pragma once
// Answers every modal question the librarian asks while it lives, in place of its window:
// each alert with one of its buttons (0 the first, "OK" or "Yes"; 1 the second, "No"), its
// check box, when it has one, ticked or not as the test says; each chooser with the path
// the test named for its purpose, or as cancelled when it named none. Keeps what each
// question said, in order.

#include "Misc/ModalQuestions.h"

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

class ModalAnswerer final : public ModalQuestions::Answerer {
public:
    using Purpose = ModalQuestions::Chooser::Purpose;

    ModalAnswerer();
    ~ModalAnswerer() override;
    ModalAnswerer(const ModalAnswerer &) = delete;
    ModalAnswerer &operator=(const ModalAnswerer &) = delete;

    void answerWith(int button) { button_ = button; }
    void tickWith(bool ticked) { ticked_ = ticked; }
    // The path the choosers of that purpose answer with; empty cancels them.
    void chooseWith(Purpose purpose, const QString &path) { paths_[purpose] = path; }

    QStringList headlines() const { return headlines_; }
    QStringList finePrints() const { return finePrints_; }
    // Every chooser asked so far, as it was set up.
    const std::vector<ModalQuestions::Chooser> &choosers() const { return choosers_; }

    int answer(Alert &alert) override;
    QString choose(const ModalQuestions::Chooser &chooser) override;

private:
    ModalQuestions::Answerer *replaced_;
    int button_ = 0;
    bool ticked_ = false;
    std::map<Purpose, QString> paths_;
    QStringList headlines_;
    QStringList finePrints_;
    std::vector<ModalQuestions::Chooser> choosers_;
};
