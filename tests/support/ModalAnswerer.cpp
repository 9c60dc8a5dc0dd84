/*
 * Takes the place of the answerer of modal questions while it lives and puts the replaced one back
 * when it goes, so answerers made one inside another must end in reverse order.
 */
#include "ModalAnswerer.h"

#include "Misc/Alert.h"

#include <QCheckBox>

ModalAnswerer::ModalAnswerer() : replaced_(ModalQuestions::answerer())
{
    ModalQuestions::setAnswerer(this);
}

ModalAnswerer::~ModalAnswerer()
{
    ModalQuestions::setAnswerer(replaced_);
}

int ModalAnswerer::answer(Alert &alert)
{
    if (QCheckBox *checkBox = alert.checkBox())
        checkBox->setChecked(ticked_);
    headlines_ << alert.text();
    finePrints_ << alert.informativeText();
    return button_;
}

QString ModalAnswerer::choose(const ModalQuestions::Chooser &chooser)
{
    choosers_.push_back(chooser);
    const auto named = paths_.find(chooser.purpose);
    return named == paths_.end() ? QString() : named->second;
}
